// The QuickTime format over the movie toolbox built beside the tests: its
// entries, their settings in the registry, and movies written frame by frame,
// read back with ffprobe.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>

#include "output/movieformats.h"
#include "quicktime/QTMLClient.h"
#include "output/quicktime/quicktimeformat.h"
#include "app/base/regkey.h"
#include "qtapplication.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

const bool registered = testsupport::RegisterQtApplication();

constexpr OSType kDescription = FOUR_CHAR_CODE('\xA9', 'd', 'e', 's');

// The texts of the movie atom's user data, by type, read from the file.
std::map<OSType, std::string> UserDataTexts(const std::string& path) {
  // The file is a tree of atoms: a 32-bit big-endian size that counts the header, a four-byte
  // type, then the contents. The walk goes from the top level into moov, and there into udta,
  // whose entries are the texts.
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) | (std::uint32_t{d[at + 2]} << 8) |
           d[at + 3];
  };
  std::map<OSType, std::string> texts;
  // A std::function, because the lambda calls itself. Depth 2 is reached through moov and udta
  // alone, so whatever is met there is a user data entry.
  std::function<void(std::size_t, std::size_t, int)> walk = [&](std::size_t at, std::size_t end, int depth) {
    while (at + 8 <= end) {
      const std::uint32_t size = be32(at), atom = be32(at + 4);
      // A size below 8 cannot hold its own header, and 0 would keep the loop at the same place
      // forever. An atom running past its parent ends the walk too.
      if (size < 8 || at + size > end) return;
      if ((depth == 0 && atom == FOUR_CHAR_CODE('m', 'o', 'o', 'v')) ||
          (depth == 1 && atom == FOUR_CHAR_CODE('u', 'd', 't', 'a')))
        walk(at + 8, at + size, depth + 1);
      // An entry holds a two-byte length at 8, a two-byte language code at 10 and the text from
      // 12. The title "T" makes an atom of 13 bytes with length 1.
      if (depth == 2 && size >= 12) {
        const std::size_t length = (std::size_t{d[at + 8]} << 8) | d[at + 9];
        texts[atom] = std::string(reinterpret_cast<const char*>(d.data() + at + 12),
                                  std::min<std::size_t>(length, size - 12));
      }
      at += size;
    }
  };
  walk(0, d.size(), 0);
  return texts;
}

class QuickTimeTest : public ::testing::Test {
 protected:
  MovieWriterPtr WriterFor(const std::string& entry, WriterParams params = WriterParams{}) {
    FormatOptions* options = format_->FindByName(entry);
    EXPECT_TRUE(options) << entry;
    format_->SetCurrent(options);
    return format_->CreateWriter(params);
  }
  // Members are built in this order and destroyed in reverse: the scratch registry and the
  // recording UI are in place before the format is created, so messages from its creation are
  // caught, and they outlive it.
  ScratchRegistry registry_;
  RecordingUI ui_;
  TempDir dir_;
  MovieFormatPtr format_ = CreateMovieFormat(FORMAT_QUICKTIME);
};

TEST_F(QuickTimeTest, EntriesAreTheToolboxsCompressorsWithNoneFirst) {
  ASSERT_TRUE(format_->HasOptions());
  EXPECT_TRUE(ui_.messages.empty());
  // The toolbox lists "None" among the others (in name order); the format puts it first
  // and keeps the rest in the toolbox's order.
  CodecNameSpecListPtr list = nullptr;
  ASSERT_EQ(GetCodecNameList(&list, 1), noErr);
  std::vector<std::string> listed;
  int rawAt = -1;
  for (int i = 0; i < list->count; ++i) {
    // typeName is a Pascal string: byte 0 is the length and the characters start at byte 1, with
    // no need of a terminator.
    listed.emplace_back(reinterpret_cast<const char*>(list->list[i].typeName + 1), list->list[i].typeName[0]);
    if (list->list[i].cType == FOUR_CHAR_CODE('r', 'a', 'w', ' ')) rawAt = i;
  }
  DisposeCodecNameList(list);
  // Not found leaves -1. At 0 "None" would already be first in the toolbox's list and the test
  // could not show that the format moves it.
  ASSERT_GT(rawAt, 0);
  // Moving one element keeps the order of the rest: {"A", "None", "B"} becomes {"None", "A", "B"}.
  std::vector<std::string> expected = listed;
  expected.erase(expected.begin() + rawAt);
  expected.insert(expected.begin(), "None");
  std::vector<std::string> names;
  for (std::size_t i = 0; i < format_->GetCount(); ++i)
    names.push_back(format_->GetAt(static_cast<std::ptrdiff_t>(i))->GetName());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(format_->GetCurrent(), format_->GetAt(0));
  auto* none = static_cast<QuickTimeOptions*>(format_->GetAt(0));
  EXPECT_EQ(none->GetType(), FOUR_CHAR_CODE('r', 'a', 'w', ' '));
  for (std::size_t i = 0; i < format_->GetCount(); ++i) {
    FormatOptions* entry = format_->GetAt(static_cast<std::ptrdiff_t>(i));
    EXPECT_EQ(entry->GetCapabilities(), 0x106u);
    EXPECT_TRUE(entry->SupportsQuality());
    EXPECT_EQ(entry->GetDefaultQuality(), 10000u);
  }
}

TEST(QuickTimeQuality, RoundsToNearest) {
  // Quality runs from 0 to 10000 and the result from 0 to 1023, so q * 1023 / 10000: 5000 gives
  // 511.5 and goes up to 512, 4 gives 0.41 and falls to 0, 5 gives 0.51 and becomes 1, 7500 gives
  // 767.25 and stays 767. 20000 would give 2046 and is held at 1023.
  const std::pair<std::uint32_t, CodecQ> cases[] = {{10000, 1023}, {5000, 512}, {0, 0},
                                                    {4, 0},        {5, 1},      {9999, 1023},
                                                    {2500, 256},   {7500, 767}, {20000, 1023}};
  for (const auto& [quality, spatial] : cases) EXPECT_EQ(QuickTimeQuality(quality), spatial) << quality;
}

// What the sequence is started with: the spatial quality, the key-frame rate
// (0 when key frames are off) and one buffer of the largest frame.
TEST_F(QuickTimeTest, SequenceSetUpFromTheWriterParams) {
  struct Case {
    std::uint32_t quality, enable, keyframes;
    CodecQ spatial;
    std::int32_t rate;
  };
  const Case cases[] = {
      {10000, 1, 15, 1023, 15}, {5000, 0, 15, 512, 0}, {0, 1, 1, 0, 1}, {7500, 0, 0, 767, 0}};
  for (const Case& c : cases) {
    WriterParams params;
    params.Quality = c.quality;
    params.EnableKeyframes = c.enable;
    params.KeyframeRate = c.keyframes;
    MovieWriterPtr writer = WriterFor("Photo - JPEG", params);
    ASSERT_TRUE(writer->Open(FrameFormat(64, 48, 32), dir_.File("setup.mov"), nullptr));
    auto* qt = static_cast<QuickTimeWriter*>(writer.get());
    EXPECT_EQ(qt->GetSpatialQuality(), c.spatial);
    EXPECT_EQ(qt->GetKeyFrameRate(), c.rate);
    // 64 * 48 * 4 is 12288 bytes, the frame uncompressed at 32 bits; the compressor may ask for
    // more, hence a lower bound.
    EXPECT_GE(qt->GetBufferSize(), 64 * 48 * 4);
    EXPECT_EQ(qt->GetMovieName(), "setup.mov");
    writer->Close();
    EXPECT_FALSE(qt->IsOpen());
  }
  EXPECT_TRUE(ui_.messages.empty());
}

// The movie's name is the file name without its folder; a path without a
// folder is all name.
TEST_F(QuickTimeTest, MovieNameWithoutTheFolder) {
  // The working directory belongs to the whole process. It is moved to the scratch folder so that
  // "plain.mov" and "./dot.mov" are created there, and put back for later tests.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  const std::pair<std::string, std::string> cases[] = {
      {"plain.mov", "plain.mov"}, {dir_.File("in folder.mov"), "in folder.mov"}, {"./dot.mov", "dot.mov"}};
  for (const auto& [path, name] : cases) {
    MovieWriterPtr writer = WriterFor("None");
    ASSERT_TRUE(writer->Open(FrameFormat(32, 32, 24), path, nullptr)) << path;
    EXPECT_EQ(static_cast<QuickTimeWriter*>(writer.get())->GetMovieName(), name);
    writer->Close();
    // Close empties the name, so it has to be asked for while the movie is open.
    EXPECT_EQ(static_cast<QuickTimeWriter*>(writer.get())->GetMovieName(), "");
  }
  EXPECT_TRUE(std::filesystem::exists(dir_.File("plain.mov")));
  std::filesystem::current_path(before);
}

// 30 frames at 15 per second: a 2-second track of 30 samples, time base 1/15,
// in the chosen compressor, with key frames exactly where the sequence said
// the similarity was 0.
TEST_F(QuickTimeTest, MoviesFfprobeReads) {
  struct Case {
    const char* entry;
    const char* codec;
    std::uint32_t enable, keyframes;
    std::vector<int> keyFrames;  // empty: every frame
  };
  // With a rate of 7, frames 0, 7, 14, 21 and 28 of the 30 are key frames; with key frames off
  // H.264 keeps the first alone. JPEG, ProRes and uncompressed frames stand by themselves, so the
  // rate makes no difference there.
  const Case cases[] = {
      {"None", "rawvideo", 0, 15, {}},
      {"Photo - JPEG", "mjpeg", 1, 7, {}},
      {"H.264", "h264", 1, 7, {0, 7, 14, 21, 28}},
      {"H.264", "h264", 0, 7, {0}},
      {"Apple ProRes 422", "prores", 0, 0, {}},
      {"Animation", "qtrle", 1, 10, {0, 10, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    WriterParams params;
    params.FrameRate = 15;
    params.EnableKeyframes = c.enable;
    params.KeyframeRate = c.keyframes;
    MovieWriterPtr writer = WriterFor(c.entry, params);
    ASSERT_TRUE(writer);
    const FrameFormat format(96, 64, 24);
    const std::string path = dir_.File("movie.mov");
    MovieInfo info;
    info.Title = "T";
    ASSERT_TRUE(writer->Open(format, path, &info));
    for (int n = 0; n < 30; ++n) {
      const auto bits = MakeFrame(format, n);
      ASSERT_TRUE(writer->WriteFrame(bits.data(), format.ImageSize()));
    }
    EXPECT_EQ(writer->GetFrameCount(), 30u);
    writer->Close();
    EXPECT_EQ(writer->GetFrameCount(), 30u);  // what the closed movie holds, until the next one begins
    const ProbeResult p = Probe(path);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.codec, c.codec);
    EXPECT_EQ(p.width, 96);
    EXPECT_EQ(p.height, 64);
    EXPECT_EQ(p.frames, 30);
    EXPECT_EQ(p.packets, 30);
    EXPECT_EQ(p.rate, "15/1");
    std::vector<int> keys = c.keyFrames;
    if (keys.empty())
      for (int i = 0; i < 30; ++i) keys.push_back(i);
    EXPECT_EQ(p.keyFrames, keys);
    // A separate run for the time base, the duration and the tags. The output is compared whole,
    // so a further line would fail too; 30 frames at 15 per second give 2.000000.
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=time_base,duration:format_tags=title,encoder", "-of", "default=nw=1",
                              QString::fromStdString(path)});
    ffprobe.waitForFinished(30000);
    EXPECT_EQ(ffprobe.readAllStandardOutput().toStdString(),
              "time_base=1/15\nduration=2.000000\nTAG:title=T\nTAG:encoder=Reelwright\n");
  }
  EXPECT_TRUE(ui_.messages.empty());
}

// The user data texts, in order, from the movie information given; the
// encoder's name always.
TEST_F(QuickTimeTest, MovieInformationTexts) {
  constexpr OSType nam = FOUR_CHAR_CODE('\xA9', 'n', 'a', 'm'), cpy = FOUR_CHAR_CODE('\xA9', 'c', 'p', 'y'),
                   aut = FOUR_CHAR_CODE('\xA9', 'a', 'u', 't'), enc = FOUR_CHAR_CODE('\xA9', 'e', 'n', 'c');
  struct Case {
    std::optional<MovieInfo> info;
    std::map<OSType, std::string> texts;
  };
  // Fields left empty get no entry in the file. A null pointer and an empty MovieInfo are separate
  // cases that must give the same result.
  const Case cases[] = {
      {MovieInfo{"", "", "", "only a description"},
       {{kDescription, "only a description"}, {enc, "Reelwright"}}},
      {MovieInfo{"Title", "Author", "Copyright", "Description"},
       {{nam, "Title"},
        {aut, "Author"},
        {cpy, "Copyright"},
        {kDescription, "Description"},
        {enc, "Reelwright"}}},
      {std::nullopt, {{enc, "Reelwright"}}},
      {MovieInfo{}, {{enc, "Reelwright"}}},
  };
  for (const Case& c : cases) {
    MovieWriterPtr writer = WriterFor("None");
    const FrameFormat format(32, 32, 24);
    const std::string path = dir_.File("info.mov");
    MovieInfo info = c.info.value_or(MovieInfo{});
    ASSERT_TRUE(writer->Open(format, path, c.info ? &info : nullptr));
    const auto bits = MakeFrame(format, 0);
    ASSERT_TRUE(writer->WriteFrame(bits.data(), format.ImageSize()));
    writer->Close();
    // Equality of the maps also rules out entries that were not expected. The map is keyed by
    // type, so it says nothing of the order in the file.
    EXPECT_EQ(UserDataTexts(path), c.texts);
  }
}

// Short buffers are refused without a word; the movie goes on.
TEST_F(QuickTimeTest, ShortBufferIsRefusedQuietly) {
  for (unsigned depth : {24u, 32u}) {
    MovieWriterPtr writer = WriterFor("Photo - JPEG");
    const FrameFormat format(64, 48, depth);
    const std::string path = dir_.File("short.mov");
    ASSERT_TRUE(writer->Open(format, path, nullptr));
    const auto bits = MakeFrame(format, 0);
    // One byte short is enough: at 24 bits the frame is 64 * 48 * 3 = 9216 bytes, so 9215 is
    // refused. The refusal adds no frame and does not stop the writer, which is why the movie ends
    // with exactly one.
    EXPECT_FALSE(writer->WriteFrame(bits.data(), format.ImageSize() - 1));
    EXPECT_EQ(writer->GetFrameCount(), 0u);
    EXPECT_TRUE(writer->WriteFrame(bits.data(), format.ImageSize()));
    writer->Close();
    EXPECT_TRUE(ui_.messages.empty());
    EXPECT_EQ(Probe(path).frames, 1);
  }
}

// 24- and 32-bit frames, bottom-up, show the same picture the right way up.
TEST_F(QuickTimeTest, DepthsGiveTheSamePicture) {
  // Width 67 at 24 bits gives rows of 201 bytes, not a multiple of four, while 64 gives 192, which
  // is. A row length worked out differently in writer and reader would shear the picture.
  for (auto [width, depth] :
       {std::pair{64, 24u}, std::pair{64, 32u}, std::pair{67, 24u}, std::pair{67, 32u}, std::pair{33, 32u}}) {
    SCOPED_TRACE(std::to_string(width) + " " + std::to_string(depth));
    MovieWriterPtr writer = WriterFor("None");
    const FrameFormat format(width, 48, depth);
    const std::string path = dir_.File("depth.mov");
    ASSERT_TRUE(writer->Open(format, path, nullptr));
    const auto bits = MakeFrame(format, 3);
    ASSERT_TRUE(writer->WriteFrame(bits.data(), format.ImageSize()));
    ASSERT_TRUE(writer->WriteFrame(bits.data(), format.ImageSize()));
    writer->Close();
    auto decode = StartDecode(path, 0, 1);
    const auto frames = FinishDecode(*decode, static_cast<std::size_t>(width) * 48 * 3);
    ASSERT_EQ(frames.size(), 2u);
    // The second frame is compared because its data lies behind the first, so a wrong frame size
    // would show. "None" stores the pixels uncompressed, so the difference has to be exactly zero.
    EXPECT_EQ(MeanDifference(format, bits, frames[1]), 0.0);
  }
}

TEST_F(QuickTimeTest, BeginFailures) {
  struct Case {
    const char* what;
    const char* entry;
    int width;
    std::string path;
    std::string message;  // empty: none
    bool fileStays;
  };
  const std::string noFolder = dir_.File("missing/movie.mov");
  // The first case fails at creating the file and names the path; the other two fail once the
  // compressor sees the size, and leave no file behind. 65 is odd, and 66 leaves 2 over when
  // divided by 4.
  const Case cases[] = {
      {"no folder", "None", 64, noFolder,
       "An error occured while making the movie.\nCannot create QuickTime movie \"" + noFolder +
           "\"\nQuickTime error -120.",
       false},
      {"a size the compressor refuses", "H.264", 65, dir_.File("odd.mov"),
       "An error occured while making the movie.\nQuickTime error -8963.\n\nThis codec may be unable to "
       "support "
       "the requested frame size, or there may be a hardware or memory problem.",
       false},
      {"Cinepak's blocks of four", "Cinepak", 66, dir_.File("cinepak.mov"),
       "An error occured while making the movie.\nQuickTime error -8963.\n\nThis codec may be unable to "
       "support "
       "the requested frame size, or there may be a hardware or memory problem.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The recorder lives for the whole test; without this the count of one below would fail from
    // the second case on.
    ui_.messages.clear();
    MovieWriterPtr writer = WriterFor(c.entry);
    EXPECT_FALSE(writer->Open(FrameFormat(c.width, 48, 24), c.path, nullptr));
    ASSERT_EQ(ui_.messages.size(), 1u);
    EXPECT_EQ(ui_.messages[0], c.message);
    EXPECT_FALSE(static_cast<QuickTimeWriter*>(writer.get())->IsOpen());
    EXPECT_EQ(std::filesystem::exists(c.path), c.fileStays);
    writer->Close();
  }
}

TEST_F(QuickTimeTest, NoEncoderInstanceFailsSilently) {
  auto* options = static_cast<QuickTimeOptions*>(format_->GetAt(0));
  QuickTimeWriter writer(WriterParams{}, options);
  // Begin without Open: no encoder was acquired.
  EXPECT_FALSE(writer.Begin(FrameFormat(32, 32, 24), dir_.File("none.mov"), nullptr));
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.File("none.mov")));
}

// A file-size limit (a full disk, a quota) stops the recording with the
// compression error and the toolbox's code; the movie left behind plays every
// frame counted. Recorded in a child process so the limit stays there.
TEST_F(QuickTimeTest, FullDiskKeepsAPlayableMovie) {
  const std::string path = dir_.File("full.mov");
  const std::string report = dir_.File("report");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The signal's default action would end the child; ignored, the write beyond the limit fails
    // and returns an error to the toolbox.
    signal(SIGXFSZ, SIG_IGN);
    // The limit is 409600 bytes and a frame is 160 * 120 * 3 = 57600, so about seven fit, far
    // fewer than the 500 tried.
    const rlimit limit{400 * 1024, 400 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    MovieWriterPtr writer = WriterFor("None");
    const FrameFormat format(160, 120, 24);
    unsigned written = 0;
    if (writer->Open(format, path, nullptr))
      for (int n = 0; n < 500; ++n) {
        const auto bits = MakeFrame(format, n);
        if (!writer->WriteFrame(bits.data(), format.ImageSize())) break;
        written = writer->GetFrameCount();
      }
    writer->Close();
    std::string message = ui_.messages.empty() ? std::string() : ui_.messages.back();
    // The message has line breaks and the parent reads it with one getline.
    std::replace(message.begin(), message.end(), '\n', '|');
    std::ofstream out(report);
    out << written << " " << ui_.messages.size() << "\n" << message << "\n";
    // _exit does not flush streams, so the report is closed by hand.
    out.close();
    // _exit also skips destructors and exit handlers: the child must neither go on into the
    // parent's assertions nor destroy the fixture a second time.
    _exit(0);
  }
  int status = 0;
  // Wait before reading: the report is complete once the child has ended. WIFEXITED is false if a
  // signal killed it.
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  std::ifstream in(report);
  unsigned written = 0;
  std::size_t count = 0;
  std::string message;
  in >> written >> count;
  // Skips the newline that >> leaves behind; otherwise getline would return an empty message.
  in.ignore();
  std::getline(in, message);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(message,
            "An error occured while making the movie.|Codec compression error.|QuickTime error -34.");
  ASSERT_GT(written, 0u);
  ASSERT_LT(written, 500u);
  const ProbeResult p = Probe(path);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.frames, static_cast<int>(written));
  EXPECT_EQ(p.packets, static_cast<int>(written));
}

// Which entries have a settings dialog; Configure runs it and keeps the
// block, which the registry holds under the entry's name.
TEST_F(QuickTimeTest, SettingsDialogAndRegistry) {
  struct Case {
    const char* entry;
    bool dialog;
  };
  for (const Case& c :
       {Case{"None", false}, Case{"Animation", false}, Case{"Photo - JPEG", true}, Case{"H.264", true}}) {
    FormatOptions* options = format_->FindByName(c.entry);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->HasConfigureDialog(), c.dialog) << c.entry;
    if (!c.dialog) {
      EXPECT_FALSE(options->Configure(0, nullptr));
    }
    EXPECT_EQ(static_cast<QuickTimeOptions*>(options)->GetSettings(), nullptr);
  }

  auto* jpeg = static_cast<QuickTimeOptions*>(format_->FindByName("Photo - JPEG"));
  // Configure blocks in the dialog's modal loop, so the answer is queued beforehand. The lambda
  // picks the third chroma entry, which the block then holds as 2.
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QComboBox*>("chroma")->setCurrentIndex(2);
    dialog->accept();
  });
  EXPECT_TRUE(jpeg->Configure(0, nullptr));
  ASSERT_NE(jpeg->GetSettings(), nullptr);
  // A Handle points to a pointer and carries its own size, so the block is copied by length, not
  // as a terminated string.
  const std::string block(*jpeg->GetSettings(), static_cast<std::size_t>(GetHandleSize(jpeg->GetSettings())));
  EXPECT_NE(block.find("chroma=+0000000002"), std::string::npos) << block;

  RegKey app(registry::HKEY_CURRENT_USER, 129, true);
  format_->Save(app);
  RegKey entry(app, "QuickTime Movie\\Photo - JPEG", false);
  ASSERT_FALSE(entry.IsNull());
  std::vector<char> stored(block.size());
  ASSERT_TRUE(entry.GetBinary("Settings", stored.data(), static_cast<std::uint32_t>(stored.size())));
  EXPECT_EQ(std::string(stored.begin(), stored.end()), block);
  // Entries without settings keep no sub-key.
  EXPECT_TRUE(RegKey(app, "QuickTime Movie\\None", false).IsNull());

  // A new format reads the block back, and the encoder it hands a recording has it.
  MovieFormatPtr again = CreateMovieFormat(FORMAT_QUICKTIME);
  again->Load(app);
  auto* loaded = static_cast<QuickTimeOptions*>(again->FindByName("Photo - JPEG"));
  ASSERT_NE(loaded->GetSettings(), nullptr);
  EXPECT_EQ(
      std::string(*loaded->GetSettings(), static_cast<std::size_t>(GetHandleSize(loaded->GetSettings()))),
      block);
  auto* encoder = static_cast<QuickTimeEncoder*>(loaded->AcquireEncoder());
  ASSERT_NE(encoder, nullptr);
  // The handle starts empty and is resized to fit the settings. It is the test's own, apart from
  // the encoder, so it is disposed of separately.
  Handle current = NewHandle(0);
  ImageCodecGetSettings(encoder->instance, current);
  EXPECT_EQ(std::string(*current, static_cast<std::size_t>(GetHandleSize(current))), block);
  DisposeHandle(current);
  loaded->ReleaseEncoder(encoder);
  loaded->ReleaseEncoder(nullptr);

  // A cancelled dialog leaves the block as it was.
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    // The choice is changed before the cancel, so settings written too early would show.
    dialog->findChild<QComboBox*>("chroma")->setCurrentIndex(0);
    dialog->reject();
  });
  // True although cancelled: with the false of entries that have no dialog, the result tells that
  // a dialog was run, not that it was accepted.
  EXPECT_TRUE(loaded->Configure(0, nullptr));
  EXPECT_EQ(
      std::string(*loaded->GetSettings(), static_cast<std::size_t>(GetHandleSize(loaded->GetSettings()))),
      block);
}

// An empty or unreadable "Settings" value gives no block; a stored block of
// any length comes back whole.
TEST_F(QuickTimeTest, SettingsValuesOfEveryLength) {
  RegKey app(registry::HKEY_CURRENT_USER, 129, true);
  // 70000 is more than 16 bits can count, and 1 and 4 are very short blocks. The bytes are all z,
  // unlike the key=value text seen above, so loading must keep them without interpreting them.
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{70000}}) {
    RegKey entry(app, "QuickTime Movie\\H.264", true);
    const std::string bytes(length, 'z');
    entry.SetBinary("Settings", bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    MovieFormatPtr format = CreateMovieFormat(FORMAT_QUICKTIME);
    format->Load(app);
    auto* options = static_cast<QuickTimeOptions*>(format->FindByName("H.264"));
    if (length == 0) {
      EXPECT_EQ(options->GetSettings(), nullptr);
      // The sub-key was created above for the empty value; saving a format without settings has to
      // take it away again.
      format->Save(app);
      EXPECT_TRUE(RegKey(app, "QuickTime Movie\\H.264", false).IsNull());  // no settings: no sub-key
    } else {
      ASSERT_NE(options->GetSettings(), nullptr);
      EXPECT_EQ(GetHandleSize(options->GetSettings()), static_cast<Size>(length));
    }
  }
}

}  // namespace
