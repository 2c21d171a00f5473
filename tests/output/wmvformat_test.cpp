// The Windows Media format and writer through the program's own binding to the
// factory library: codec entries and their stored settings, sample times and
// silence read back from the files, refusals before anything is written, and
// a library that is missing or lacks an export.
#include <gtest/gtest.h>

#include <QProcess>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "output/formattable.h"
#include "output/moviesavechooser.h"
#include "stringtable.h"
#include "output/movieformats.h"
#include "app/base/regkey.h"
#include "registry/registry.h"
#include "output/wmv/sorrelkitbinding.h"
#include "testsupport.h"
#include "output/wmv/wmvformat.h"
#include "output/wmv/wmvui.h"

using namespace testsupport;

namespace {

// Builds a new format on each call, with entries from the library in place at that moment. Tests
// that swap the library therefore call it after the swap.
MovieFormatPtr WindowsMedia() { return CreateMovieFormat(FORMAT_WINDOWS_MEDIA); }

// Packet times (seconds) of one stream, and its duration, as ffprobe reads them.
struct StreamTimes {
  std::vector<double> pts;
  // Stays -1 when the second ffprobe run does not finish.
  double duration = -1;
};

// The stream is picked by an ffprobe specifier such as "v:0" or "a:0". Packet times and duration
// come from two separate runs, so each output is a plain list of numbers.
StreamTimes ReadStream(const std::string& file, const char* which) {
  StreamTimes times;
  QProcess ffprobe;
  ffprobe.start("ffprobe", {"-v", "error", "-select_streams", which, "-show_entries", "packet=pts_time", "-of",
                            "csv=p=0", QString::fromStdString(file)});
  // False on a timeout and also when ffprobe cannot be started; the caller then gets no packet
  // times.
  if (!ffprobe.waitForFinished(60000)) return times;
  // Splitting empty output still yields one empty line, which must not be counted as a packet at 0
  // seconds.
  for (const QByteArray& line : ffprobe.readAllStandardOutput().trimmed().split('\n'))
    if (!line.isEmpty()) times.pts.push_back(line.toDouble());
  QProcess length;
  length.start("ffprobe", {"-v", "error", "-select_streams", which, "-show_entries", "stream=duration", "-of",
                           "csv=p=0", QString::fromStdString(file)});
  if (length.waitForFinished(60000)) times.duration = length.readAllStandardOutput().trimmed().toDouble();
  return times;
}

struct Recording {
  std::uint32_t fps;
  std::uint32_t frames;
};

// Records `frames` moving frames through a writer of the format's current entry.
bool Record(MovieWriter& writer, const std::string& path, std::uint32_t frames, int width = 64, int height = 48,
            MovieInfo* info = nullptr) {
  const FrameFormat format(width, height, 24);
  // A refused Open or WriteFrame returns at once, without the Close that ends a complete
  // recording.
  if (!writer.Open(format, path, info)) return false;
  for (std::uint32_t n = 0; n < frames; ++n) {
    const std::vector<std::uint8_t> bits = MakeFrame(format, static_cast<int>(n));
    if (!writer.WriteFrame(bits.data(), static_cast<std::uint32_t>(bits.size()))) return false;
  }
  writer.Close();
  // Close() itself reports nothing here, so a failure while finishing the file is read afterwards.
  return !writer.CloseFailed();
}

}  // namespace

TEST(WmvFormat, ListsTheRuntimesVideoCodecsAsEntries) {
  ScratchRegistry registry;
  MovieFormatPtr format = WindowsMedia();
  ASSERT_TRUE(format);
  ASSERT_EQ(format->GetCount(), 2u);
  EXPECT_EQ(format->GetAt(0)->GetName(), "Windows Media Video 7");
  EXPECT_EQ(format->GetAt(1)->GetName(), "Windows Media Video 8");
  for (std::size_t i = 0; i < 2; ++i) {
    FormatOptions* entry = format->GetAt(static_cast<std::ptrdiff_t>(i));
    EXPECT_EQ(entry->GetCapabilities(), 0x306u);
    EXPECT_TRUE(entry->SupportsQuality());
    EXPECT_TRUE(entry->HasConfigureDialog());
    EXPECT_EQ(entry->GetDefaultQuality(), 0u);
  }
  // The lower-case spelling finds "Windows Media Video 8", so names are matched without regard to
  // case.
  EXPECT_TRUE(format->FindByName("windows media video 8"));
}

TEST(WmvFormat, ACodecListedTwiceOrWithoutANameShowsOnce) {
  ScratchRegistry registry;
  // The library has to be in place just while the format is built. The path is reset before the
  // first assertion, which could leave the test early, and the entries stay usable afterwards.
  sorrelkit::SetLibraryPathForTesting(TWIN_SORRELKIT);
  MovieFormatPtr format = WindowsMedia();
  sorrelkit::SetLibraryPathForTesting("");
  ASSERT_TRUE(format);
  ASSERT_EQ(format->GetCount(), 2u);
  EXPECT_EQ(format->GetAt(0)->GetName(), "Windows Media Video 8");  // the first of the two
  EXPECT_EQ(format->GetAt(1)->GetName(), "Windows Media Video 7");
}

TEST(WmvFormat, SettingsAreEightBytesOrTheDefaults) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> stored;  // empty: no value
    std::uint32_t bitRate, window;
  };
  // The block is the bit rate and then the window, four little-endian bytes each: 40 0D 03 00 is
  // 0x30D40 = 200000, and B8 0B 00 00 is 0xBB8 = 3000. One byte too few or too many drops the
  // whole block, not just one value.
  const Case cases[] = {
      {"eight bytes", {0x40, 0x0D, 0x03, 0x00, 0xB8, 0x0B, 0x00, 0x00}, 200000, 3000},
      {"seven bytes", {0x40, 0x0D, 0x03, 0x00, 0xB8, 0x0B, 0x00}, 93000, 0xFFFFFFFF},
      {"nine bytes", {0x40, 0x0D, 0x03, 0x00, 0xB8, 0x0B, 0x00, 0x00, 0x00}, 93000, 0xFFFFFFFF},
      {"no value", {}, 93000, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchRegistry registry;
    RegKey formatKey(registry::HKEY_CURRENT_USER, "SOFTWARE\\Test\\Windows Media", true);
    {
      // The inner scope closes this key before Load opens it. The sub-key exists even in the "no
      // value" case, which therefore loads the defaults, unlike the missing sub-key further down.
      RegKey entry(formatKey, "Windows Media Video 8", true);
      if (!c.stored.empty())
        entry.SetBinary("Settings", c.stored.data(), static_cast<std::uint32_t>(c.stored.size()));
    }
    WmvOptions options("Windows Media Video 8", {});
    // Values that no case expects, so a Load that left them alone would be noticed.
    options.SetBitRate(1);
    options.SetBufferWindow(2);
    options.Load(formatKey);
    EXPECT_EQ(options.BitRate(), c.bitRate);
    EXPECT_EQ(options.BufferWindow(), c.window);
  }
  // A missing sub-key changes nothing.
  ScratchRegistry registry;
  RegKey formatKey(registry::HKEY_CURRENT_USER, "SOFTWARE\\Test\\Windows Media", true);
  WmvOptions untouched("Windows Media Video 7", {});
  untouched.SetBitRate(45000);
  untouched.Load(formatKey);
  EXPECT_EQ(untouched.BitRate(), 45000u);

  // Saving: the defaults delete the sub-key, anything else writes eight little-endian bytes.
  WmvOptions saved("Windows Media Video 7", {});
  saved.SetBitRate(1500000);
  saved.SetBufferWindow(5000);
  saved.Save(formatKey);
  std::uint8_t block[8] = {};
  {
    // Opened without creating it, so a null key would mean that Save wrote nothing.
    RegKey entry(formatKey, "Windows Media Video 7", false);
    ASSERT_FALSE(entry.IsNull());
    ASSERT_TRUE(entry.GetBinary("Settings", block, sizeof block));
  }
  // 1500000 is 0x16E360, stored as 60 E3 16 00, and 5000 is 0x1388, stored as 88 13 00 00.
  const std::uint8_t expected[8] = {0x60, 0xE3, 0x16, 0x00, 0x88, 0x13, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(block, expected, 8), 0);
  // Both values go back to their defaults, which makes the next Save remove the sub-key written
  // above.
  saved.SetBitRate(93000);
  saved.SetBufferWindow(0xFFFFFFFF);
  saved.Save(formatKey);
  EXPECT_TRUE(RegKey(formatKey, "Windows Media Video 7", false).IsNull());
}

TEST(WmvWriter, SampleTimesAreWholeMillisecondsReadBackFromTheFile) {
  struct Case {
    std::uint32_t fps, frame;
    std::uint64_t time;  // 100-ns units
  };
  // The time is cut down to a whole millisecond and then scaled by 10000: frame 2 at 30 fps is
  // 66.67 ms, so 66 ms and 660000. Frame 1 at 7 fps is 142.86 ms, so 1420000.
  const Case cases[] = {{25, 1, 400000}, {25, 3, 1200000}, {30, 1, 330000}, {30, 2, 660000}, {7, 1, 1420000}};
  for (const Case& c : cases) EXPECT_EQ(WmvWriter::SampleTime(c.frame, c.fps), c.time) << c.fps << " " << c.frame;

  ScratchRegistry registry;
  RecordingUI ui;
  TempDir dir;
  MovieFormatPtr format = WindowsMedia();
  // 25 fps has a frame period of exactly 40 ms, while 30 fps needs the cut to whole milliseconds.
  for (std::uint32_t fps : {25u, 30u}) {
    SCOPED_TRACE(fps);
    WriterParams params;
    params.FrameRate = fps;
    MovieWriterPtr writer = format->CreateWriter(params);
    const std::string path = dir.File("times" + std::to_string(fps) + ".wmv");
    // Prints the first recorded message on failure, guarding against an empty list.
    ASSERT_TRUE(Record(*writer, path, 10)) << (ui.messages.empty() ? "" : ui.messages[0]);
    const StreamTimes video = ReadStream(path, "v:0");
    ASSERT_EQ(video.pts.size(), 10u);
    for (std::uint32_t n = 0; n < 10; ++n)
      EXPECT_NEAR(video.pts[n], static_cast<double>(WmvWriter::SampleTime(n, fps)) / 1e7, 1e-6) << n;
  }
  EXPECT_TRUE(ui.messages.empty());
}

TEST(WmvWriter, SilenceComesInPiecesOfASecondAndTrailsTheVideo) {
  struct Case {
    const char* what;
    std::uint32_t fps, frames;
    double audio;  // seconds of sound in the file
  };
  // Sound is counted in whole one-second pieces: 59 frames at 20 fps last 2.95 s and hold 2.0 s of
  // it. An audio value of 0.0 stands for a file without sound packets.
  const Case cases[] = {
      {"3 s at 10 fps: pieces at 0, 1 and 2 s", 10, 30, 3.0},
      {"2.95 s at 20 fps: no piece for the last 0.95 s", 20, 59, 2.0},
      {"0.5 s: one piece at the end", 10, 5, 0.0},
      {"1 s exactly", 25, 25, 1.0},
  };
  ScratchRegistry registry;
  RecordingUI ui;
  TempDir dir;
  MovieFormatPtr format = WindowsMedia();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriterParams params;
    params.FrameRate = c.fps;
    MovieWriterPtr writer = format->CreateWriter(params);
    // The frame counts differ between the cases, so each recording gets its own file.
    const std::string path = dir.File(std::to_string(c.frames) + ".wmv");
    ASSERT_TRUE(Record(*writer, path, c.frames));
    const StreamTimes audio = ReadStream(path, "a:0");
    const double video = static_cast<double>(c.frames) / c.fps;
    // Leaves before front() and back(), which need at least one packet.
    if (c.audio == 0.0) {
      EXPECT_TRUE(audio.pts.empty());
      continue;
    }
    // The cheapest format's frames are 512 samples at 8000 a second: the last one
    // starts within 64 ms before the end of the sound.
    const double frame = 0.064;
    EXPECT_NEAR(audio.pts.front(), 0.0, 1e-6);
    // For 3.0 s of sound the last packet must start after 2.935 s and before 3.0 s.
    EXPECT_GT(audio.pts.back(), c.audio - frame - 0.001);
    EXPECT_LT(audio.pts.back(), c.audio);
    // The sound may end before the picture by less than a second plus one frame. For 2.95 s of
    // video with 2.0 s of sound the gap is about 0.95 s, against a limit of 1.05 s.
    EXPECT_LT(video - (audio.pts.back() + frame), 1.0 + 1.0 / c.fps);
  }
}

TEST(WmvWriter, ASecondRecordingStartsAtZeroAgainWithItsOwnFile) {
  ScratchRegistry registry;
  RecordingUI ui;
  TempDir dir;
  MovieFormatPtr format = WindowsMedia();
  WriterParams params;
  params.FrameRate = 25;
  MovieWriterPtr writer = format->CreateWriter(params);
  ASSERT_TRUE(Record(*writer, dir.File("one.wmv"), 30));
  // The same writer is opened again after its Close, so the frame count and the file must both
  // start afresh.
  ASSERT_TRUE(Record(*writer, dir.File("two.wmv"), 8));
  const StreamTimes one = ReadStream(dir.File("one.wmv"), "v:0"), two = ReadStream(dir.File("two.wmv"), "v:0");
  // The first file keeps its 30 frames after the second recording.
  EXPECT_EQ(one.pts.size(), 30u);
  ASSERT_EQ(two.pts.size(), 8u);
  // Had the count gone on from the first movie, this frame would stand at 30 * 40 ms = 1.2 s.
  EXPECT_NEAR(two.pts[0], 0.0, 1e-6);
  // Frame 7 at 25 fps: 7 * 40 ms = 280 ms.
  EXPECT_NEAR(two.pts[7], 0.28, 1e-6);
}

TEST(WmvWriter, MovieInformationGoesIntoTheHeader) {
  ScratchRegistry registry;
  RecordingUI ui;
  TempDir dir;
  MovieFormatPtr format = WindowsMedia();
  MovieWriterPtr writer = format->CreateWriter(WriterParams{});
  // The title holds two-byte UTF-8 characters, so it passes through the header's 16-bit text and
  // back. The last field is left empty on purpose for the check at the end.
  MovieInfo info{"Orbits \xC3\xA9t\xC3\xA9", "A. Author", "(c) 2026", ""};
  const std::string path = dir.File("info.wmv");
  ASSERT_TRUE(Record(*writer, path, 3, 64, 48, &info));
  QProcess ffprobe;
  ffprobe.start("ffprobe", {"-v", "error", "-show_entries", "format_tags", "-of", "json", QString::fromStdString(path)});
  ASSERT_TRUE(ffprobe.waitForFinished(60000));
  const QJsonObject tags =
      QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object()["format"].toObject()["tags"].toObject();
  EXPECT_EQ(tags["title"].toString().toStdString(), info.Title);
  // ffprobe may list the author under either name, so both are accepted.
  EXPECT_EQ((tags.contains("author") ? tags["author"] : tags["artist"]).toString().toStdString(), info.Author);
  EXPECT_EQ(tags["copyright"].toString().toStdString(), info.Copyright);
  EXPECT_FALSE(tags.contains("comment"));  // an empty text is not written
}

TEST(WmvWriter, RefusalsComeBeforeAnythingIsWritten) {
  ScratchRegistry registry;
  TempDir dir;
  MovieFormatPtr format = WindowsMedia();
  {
    RecordingUI ui;
    MovieWriterPtr writer = format->CreateWriter(WriterParams{});
    const std::string path = dir.File("odd.wmv");
    // A width of 65 is odd, and the size is refused before the file is created.
    EXPECT_FALSE(writer->Open(FrameFormat(65, 48, 24), path, nullptr));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find("Codec compression error.\n\nThis codec may be unable to support the requested frame size"),
              std::string::npos)
        << ui.messages[0];
    EXPECT_FALSE(std::filesystem::exists(path));
    // Four bytes a pixel are more than a 24-bit image needs, even with padded rows, so the refusal
    // below comes from the failed Open and not from a short buffer.
    const std::uint8_t frame[65 * 48 * 4] = {};
    EXPECT_FALSE(writer->WriteFrame(frame, sizeof frame));
  }
  {
    RecordingUI ui;
    MovieWriterPtr writer = format->CreateWriter(WriterParams{});
    const std::string path = dir.File("no-such-folder/movie.wmv");
    // The size is fine this time; the folder does not exist, and the message has to quote the full
    // path.
    EXPECT_FALSE(writer->Open(FrameFormat(64, 48, 24), path, nullptr));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_NE(ui.messages[0].find("Cannot create Windows Media file \"" + path + "\""), std::string::npos)
        << ui.messages[0];
  }
  {
    // A frame smaller than the image is refused without a message.
    RecordingUI ui;
    MovieWriterPtr writer = format->CreateWriter(WriterParams{});
    ASSERT_TRUE(writer->Open(FrameFormat(64, 48, 24), dir.File("short.wmv"), nullptr));
    // One byte short: rows of 64 * 3 = 192 bytes need no padding, so the image takes 9216 bytes
    // and this buffer has 9215.
    const std::vector<std::uint8_t> frame(64 * 48 * 3 - 1);
    EXPECT_FALSE(writer->WriteFrame(frame.data(), static_cast<std::uint32_t>(frame.size())));
    // Closing after the refused frame raises no message either.
    writer->Close();
    EXPECT_TRUE(ui.messages.empty());
  }
}

TEST(WmvBinding, AMissingLibraryOrExportCountsAsAbsent) {
  ScratchRegistry registry;
  TempDir dir;
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {{"no file", dir.File("libsorrelkit.so")}, {"an export missing", PARTIAL_SORRELKIT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Entries made while the library was there, then a recording without it.
    MovieFormatPtr present = WindowsMedia();
    ASSERT_TRUE(present->HasOptions());
    sorrelkit::SetLibraryPathForTesting(c.path);
    EXPECT_FALSE(sorrelkit::Ensure());
    // Starts as null and must still be null after the failure, so a caller cannot pick up a stale
    // pointer.
    wmf::IWMIndexer* indexer = nullptr;
    EXPECT_EQ(sorrelkit::CreateIndexer(&indexer), wmf::E_UNEXPECTED);
    EXPECT_EQ(indexer, nullptr);
    MovieFormatPtr absent = WindowsMedia();
    EXPECT_FALSE(absent->HasOptions());
    // With no entries there is nothing to make a writer from. The older format still has its
    // entries, so it does return a writer, and the missing library shows up when that writer opens
    // a file.
    EXPECT_EQ(absent->CreateWriter(WriterParams{}), nullptr);

    RecordingUI ui;
    MovieWriterPtr writer = present->CreateWriter(WriterParams{});
    const std::string path = dir.File("absent.wmv");
    EXPECT_FALSE(writer->Open(FrameFormat(64, 48, 24), path, nullptr));
    ASSERT_EQ(ui.messages.size(), 1u);
    // 8000ffff is E_UNEXPECTED, the same result CreateIndexer gave above.
    EXPECT_NE(ui.messages[0].find("Error code 8000ffff."), std::string::npos) << ui.messages[0];
    EXPECT_FALSE(std::filesystem::exists(path));
    // Restored inside the loop, because the next case first needs a format made with the library
    // there.
    sorrelkit::SetLibraryPathForTesting("");
  }
  // Back beside the program, the library loads again.
  EXPECT_TRUE(sorrelkit::Ensure());
}

// The save dialog is asked with the Windows Media filter and the movie
// information, so it shows "&Properties...".
TEST(WmvWriter, AsksForTheFileWithItsFilterAndTheMovieInformation) {
  class Chooser : public MovieSaveChooser {
  public:
    bool ChooseMovieFile(std::string& path, unsigned filter, MovieInfo* movieInfo, bool& open) override {
      filterId = filter;
      info = movieInfo;
      // Must be taken before the next line replaces the path with the chosen one.
      proposed = path;
      path = chosen;
      // The flag is flipped and the path replaced even when the answer is false, which lets the
      // test see whether the writer passes on the changes of a cancelled dialog.
      open = !open;
      return answer;
    }
    unsigned filterId = 0;
    MovieInfo* info = nullptr;
    std::string proposed, chosen = "/tmp/chosen.wmv";
    bool answer = true;
  } chooser;
  // The chooser is a local held by pointer, so the last line of the test takes it out again.
  SetMovieSaveChooser(&chooser);
  ScratchRegistry registry;
  MovieFormatPtr format = CreateMovieFormat(FORMAT_WINDOWS_MEDIA);
  MovieWriterPtr writer = format->CreateWriter(WriterParams{});
  MovieInfo info;
  std::string path = "/tmp/proposed";
  bool open = false;
  EXPECT_TRUE(writer->ChooseOutputFile(path, &info, &open));
  EXPECT_EQ(chooser.filterId, 176u);
  EXPECT_EQ(LoadResString(chooser.filterId), "Windows Media Format (*.wmv)|*.wmv|");
  // The writer hands over the caller's own object and not a copy, so edits made in the dialog
  // would reach the caller.
  EXPECT_EQ(chooser.info, &info);
  EXPECT_EQ(chooser.proposed, "/tmp/proposed");
  EXPECT_EQ(path, "/tmp/chosen.wmv");
  EXPECT_TRUE(open);
  // Cancel changes nothing.
  chooser.answer = false;
  path = "/tmp/proposed";
  // The chooser has changed both values by now, so an unchanged path and flag show that the writer
  // drops them on Cancel.
  EXPECT_FALSE(writer->ChooseOutputFile(path, &info, &open));
  EXPECT_EQ(path, "/tmp/proposed");
  EXPECT_TRUE(open);
  SetMovieSaveChooser(nullptr);
}

// A disk with no room is a failed movie before any frame, with the system's words in
// the message, never a success (room for the frames is held as they come, so a frame
// that does not fit is refused whole instead of failing the file at its end).
TEST(WmvWriter, AFullDiskFailsTheMovieWithTheSystemsWords) {
  ScratchRegistry registry;
  RecordingUI ui;
  MovieFormatPtr format = WindowsMedia();
  MovieWriterPtr writer = format->CreateWriter(WriterParams{});
  const FrameFormat frame(64, 48, 24);
  // On Linux this device can be opened, but writes to it fail with ENOSPC, so the failure comes
  // while Open is still writing.
  EXPECT_FALSE(writer->Open(frame, "/dev/full", nullptr));
  EXPECT_EQ(writer->GetFrameCount(), 0u);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_NE(ui.messages[0].find("An error occured while making the movie."), std::string::npos) << ui.messages[0];
  EXPECT_NE(ui.messages[0].find("Error code 80070070."), std::string::npos) << ui.messages[0];
  EXPECT_NE(ui.messages[0].find("No space left on device"), std::string::npos) << ui.messages[0];
}

// A result of the runtime carries the words of the system error it stands for, and no
// words of an unrelated one: the low word of 0x8007xxxx is the other platform's number.
TEST(WmvWriter, ResultsShowTheWordsOfTheirSystemErrorOnly) {
  const struct {
    std::uint32_t code;
    int error;  // 0: the code alone
    int notError;
  } cases[] = {
      {0x80070070u, ENOSPC, 0x70},  // 0x70 here would be another error's words
      {0x800700DFu, EFBIG, 0},
      {0x80070020u, EBUSY, 0x20},   // a sharing violation, not a broken pipe
      {0x80070057u, 0, 0x57},
      {0x80004005u, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    RecordingUI ui;
    // Called directly with the code, so no library or file is involved in forming the text.
    ReportWmvResult(static_cast<wmf::HRESULT>(c.code));
    ASSERT_EQ(ui.messages.size(), 1u);
    const std::string& text = ui.messages[0];
    char code[16];
    // Eight lower-case digits with leading zeros, as the message prints them.
    std::snprintf(code, sizeof code, "%08x", c.code);
    EXPECT_NE(text.find("Error code " + std::string(code) + "."), std::string::npos) << text;
    if (c.error != 0) {
      EXPECT_NE(text.find(std::strerror(c.error)), std::string::npos) << text;
    } else {
      // Comparing the whole text shows that nothing follows the bare code.
      EXPECT_EQ(text, LoadResString(IDS_MOVIE_ERROR) + "Error code " + std::string(code) + ".") << text;
    }
    // Looks up the low word as if it were an errno value; those words must be absent. A 0 skips
    // the check.
    if (c.notError != 0) {
      EXPECT_EQ(text.find(std::strerror(c.notError)), std::string::npos) << text;
    }
  }
}
