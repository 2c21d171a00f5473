// The formats written through FFmpeg: every codec the installed FFmpeg has writes a
// movie ffprobe reads back with its codec, pixels, size, rate, frame count and key
// frames; MP4 puts its index first; FFV1 keeps the frames bit for bit; GIF, WebP and
// APNG carry their delays; sizes and rates a codec cannot take are refused before
// any file exists, and a failed or empty recording leaves what was there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>

#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include "output/animated/animatedformat.h"
#include "output/ffmovie/ffmovie.h"
#include "output/mkv/mkvformat.h"
#include "output/mp4/mp4format.h"
#include "output/webm/webmformat.h"
#include "ffmoviefixture.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

int argc = 1;
char name[] = "output_ffmovie_test";
char* argv[] = {name, nullptr};

using ffmoviefixture::Kind;
using ffmoviefixture::MakeFormat;
using ffmoviefixture::ReadAll;
class FfmpegFormats : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Widgets too: the codec dialog's test shares the process.
    if (!QCoreApplication::instance()) new QApplication(argc, argv);
  }
  // Records `frames` test frames with the entry; the writer's result.
  bool Record(MovieFormat& format, const std::string& entry, const std::string& path, const FrameFormat& frame,
              int frames, WriterParams params = WriterParams{}, MovieInfo* info = nullptr) {
    FormatOptions* options = format.FindByName(entry);
    EXPECT_TRUE(options) << entry;
    if (!options) return false;
    format.SetCurrent(options);
    MovieWriterPtr writer = format.CreateWriter(params);
    if (!writer->Open(frame, path, info)) return false;
    bool ok = true;
    for (int n = 0; n < frames && ok; ++n) {
      const auto bits = MakeFrame(frame, n);
      ok = writer->WriteFrame(bits.data(), static_cast<std::uint32_t>(bits.size()));
    }
    writer->Close();
    return ok;
  }
  ScratchRegistry registry_;
  RecordingUI ui_;
  TempDir dir_;
};

TEST_F(FfmpegFormats, EveryCodecWritesAMovieFfprobeReads) {
  struct Case {
    Kind kind;
    const char* entry;
    const char* extension;
    const char* codec;
    const char* pixels;
  };
  const Case cases[] = {
      {Kind::Mp4, "H.264", ".mp4", "h264", "yuv420p"},
      {Kind::Mp4, "H.265", ".mp4", "hevc", "yuv420p"},
      {Kind::Mp4, "AV1", ".mp4", "av1", "yuv420p"},
      {Kind::Mp4, "MPEG-4 Part 2", ".mp4", "mpeg4", "yuv420p"},
      {Kind::Webm, "VP9", ".webm", "vp9", "yuv420p"},
      {Kind::Webm, "AV1", ".webm", "av1", "yuv420p"},
      {Kind::Mkv, "FFV1", ".mkv", "ffv1", "bgr0"},
      {Kind::Mkv, "H.264", ".mkv", "h264", "yuv420p"},
      {Kind::Mkv, "MPEG-4 Part 2", ".mkv", "mpeg4", "yuv420p"},
      {Kind::Animated, "GIF", ".gif", "gif", "bgra"},
      {Kind::Animated, "APNG", ".apng", "apng", "rgb24"},
  };
  WriterParams params;
  params.FrameRate = 25;
  params.EnableKeyframes = 1;
  params.KeyframeRate = 5;
  params.Quality = 7500;
  const FrameFormat frame(96, 64, 24);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + c.extension);
    MovieFormatPtr format = MakeFormat(c.kind);
    const std::string path = dir_.File(std::string("movie-") + c.codec + c.extension);
    ASSERT_TRUE(Record(*format, c.entry, path, frame, 12, params)) << (ui_.messages.empty() ? "" : ui_.messages.back());
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    const ProbeResult probe = Probe(path);
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ(probe.codec, c.codec);
    EXPECT_EQ(probe.pixelFormat, c.pixels);
    EXPECT_EQ(probe.width, 96);
    EXPECT_EQ(probe.height, 64);
    EXPECT_EQ(probe.frames, 12);
    if (c.kind != Kind::Animated) {
      EXPECT_EQ(probe.rate, "25/1");
      EXPECT_TRUE(probe.error.empty()) << probe.error;
    }
    if (format->GetCurrent()->GetCapabilities() & CAP_KEYFRAMES) {
      // A key frame at every fifth frame, and frames between that are not.
      for (int k : {0, 5, 10})
        EXPECT_NE(std::find(probe.keyFrames.begin(), probe.keyFrames.end(), k), probe.keyFrames.end()) << k;
      EXPECT_LT(probe.keyFrames.size(), 12u);
    }
  }
  EXPECT_TRUE(ui_.messages.empty()) << ui_.messages.front();
}

TEST_F(FfmpegFormats, Mp4PutsItsIndexBeforeTheMediaAndCarriesTheMovieInformation) {
  MovieFormatPtr format = MakeFormat(Kind::Mp4);
  const std::string path = dir_.File("info.mp4");
  MovieInfo info{"A title", "An author", "(c) 2026 Someone", "What it shows"};
  ASSERT_TRUE(Record(*format, "H.264", path, FrameFormat(64, 48, 32), 6, WriterParams{}, &info));
  // Top-level boxes in file order.
  const std::string bytes = ReadAll(path);
  std::vector<std::string> boxes;
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    const std::uint64_t size = (std::uint64_t(std::uint8_t(bytes[at])) << 24) | (std::uint8_t(bytes[at + 1]) << 16) |
                               (std::uint8_t(bytes[at + 2]) << 8) | std::uint8_t(bytes[at + 3]);
    boxes.push_back(bytes.substr(at + 4, 4));
    if (size < 8) break;
    at += size;
  }
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov"), mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  EXPECT_LT(moov - boxes.begin(), mdat - boxes.begin());
  QProcess ffprobe;
  ffprobe.start("ffprobe", {"-v", "error", "-show_entries", "format_tags", "-of", "default=noprint_wrappers=1",
                            QString::fromStdString(path)});
  ASSERT_TRUE(ffprobe.waitForFinished(60000));
  const std::string tags = ffprobe.readAllStandardOutput().toStdString();
  for (const char* tag : {"title=A title", "artist=An author", "copyright=(c) 2026 Someone", "description=What it shows"})
    EXPECT_NE(tags.find(tag), std::string::npos) << tag << "\n" << tags;
}

TEST_F(FfmpegFormats, Ffv1KeepsTheFramesBitForBit) {
  MovieFormatPtr format = MakeFormat(Kind::Mkv);
  for (unsigned depth : {24u, 32u}) {
    SCOPED_TRACE(depth);
    const FrameFormat frame(70, 41, depth);  // odd sizes are fine without 4:2:0
    const std::string path = dir_.File("lossless.mkv");
    ASSERT_TRUE(Record(*format, "FFV1", path, frame, 8));
    auto decode = StartDecode(path, 0, 7);
    const auto frames = FinishDecode(*decode, 70 * 41 * 3);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(MeanDifference(frame, MakeFrame(frame, 0), frames[0]), 0.0);
    EXPECT_EQ(MeanDifference(frame, MakeFrame(frame, 7), frames[1]), 0.0);
  }
}

// Byte for byte within one process for FFV1; the lossy codecs are compared between
// two runs of the program (tests/e2e): x264 in a process where other encoders' threads
// have run does not always repeat itself.
TEST_F(FfmpegFormats, TheSameFramesMakeTheSameFile) {
  for (auto [kind, entry, ext] : {std::tuple{Kind::Mkv, "FFV1", ".mkv"}, std::tuple{Kind::Animated, "GIF", ".gif"}}) {
    SCOPED_TRACE(entry);
    MovieFormatPtr format = MakeFormat(kind);
    const std::string a = dir_.File(std::string("a") + ext), b = dir_.File(std::string("b") + ext);
    ASSERT_TRUE(Record(*format, entry, a, FrameFormat(64, 48, 24), 10));
    ASSERT_TRUE(Record(*format, entry, b, FrameFormat(64, 48, 24), 10));
    EXPECT_EQ(ReadAll(a), ReadAll(b));
  }
}

TEST_F(FfmpegFormats, SizesAndRatesACodecCannotTakeAreRefusedBeforeAnyFile) {
  struct Case {
    Kind kind;
    const char* entry;
    FrameFormat frame;
    std::uint32_t rate;
    const char* says;
  };
  const Case cases[] = {
      {Kind::Mp4, "H.264", FrameFormat(97, 61, 24), 25, "multiples of 2"},
      {Kind::Webm, "VP9", FrameFormat(64, 47, 24), 25, "and 64x47 is not.\nChoose 64x46 or 64x48."},
      {Kind::Animated, "GIF", FrameFormat(64, 48, 24), 60, "at most 50 frames per second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    ui_.messages.clear();
    MovieFormatPtr format = MakeFormat(c.kind);
    const std::string path = dir_.File("refused.movie");
    WriterParams params;
    params.FrameRate = c.rate;
    EXPECT_FALSE(Record(*format, c.entry, path, c.frame, 2, params));
    ASSERT_EQ(ui_.messages.size(), 1u);
    EXPECT_EQ(ui_.messages[0].rfind("An error occured while making the movie.\n" + std::string(c.entry) + " ", 0), 0u)
        << ui_.messages[0];
    EXPECT_NE(ui_.messages[0].find(c.says), std::string::npos) << ui_.messages[0];
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  }
}

TEST_F(FfmpegFormats, AnEmptyOrFailedRecordingLeavesTheFileThatWasThere) {
  MovieFormatPtr format = MakeFormat(Kind::Mp4);
  const std::string path = dir_.File("kept.mp4");
  { std::ofstream(path) << "earlier movie"; }
  // Opened and closed without a frame.
  ASSERT_TRUE(Record(*format, "H.264", path, FrameFormat(64, 48, 24), 0));
  EXPECT_EQ(ReadAll(path), "earlier movie");
  // A folder that is not there.
  EXPECT_FALSE(Record(*format, "H.264", dir_.File("none/movie.mp4"), FrameFormat(64, 48, 24), 2));
  ASSERT_FALSE(ui_.messages.empty());
  EXPECT_NE(ui_.messages.back().find("Cannot create the movie"), std::string::npos) << ui_.messages.back();
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()) == false);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
  // A whole movie that cannot take its name (a folder has it) is kept, and told where.
  const std::string taken = dir_.File("taken.mp4");
  std::filesystem::create_directory(taken);
  ui_.messages.clear();
  ASSERT_TRUE(Record(*format, "H.264", taken, FrameFormat(64, 48, 24), 3));
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_NE(ui_.messages[0].find("Its frames are kept in \"" + taken + ".part\"."), std::string::npos)
      << ui_.messages[0];
  EXPECT_EQ(Probe(taken + ".part").frames, 3);
}

// A movie whose end cannot be written is a failed recording, not a success with a
// message: the caller learns it from the close, as a command line's exit status must.
TEST_F(FfmpegFormats, AMovieThatCannotBeFinishedFailsTheClose) {
  struct Case {
    const char* what;
    Kind kind;
    const char* entry;
    const char* name;
    bool fullAtTheEnd;  // else a folder holds the movie's name
    bool failed;
  };
  const Case cases[] = {
      {"finished", Kind::Mp4, "H.264", "fine.mp4", false, false},
      {"MP4 on a disk that fills at its index", Kind::Mp4, "H.264", "full.mp4", true, true},
      {"GIF on a disk that fills at its frames", Kind::Animated, "GIF", "full.gif", true, true},
      {"a folder has the name", Kind::Mkv, "FFV1", "taken.mkv", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui_.messages.clear();
    const std::string path = dir_.File(c.name);
    if (c.failed && !c.fullAtTheEnd) std::filesystem::create_directory(path);
    MovieFormatPtr format = MakeFormat(c.kind);
    FormatOptions* options = format->FindByName(c.entry);
    ASSERT_TRUE(options);
    format->SetCurrent(options);
    MovieWriterPtr writer = format->CreateWriter(WriterParams{});
    const FrameFormat frame(64, 48, 24);
    ASSERT_TRUE(writer->Open(frame, path, nullptr));
    for (int n = 0; n < 3; ++n) {
      const auto bits = MakeFrame(frame, n);
      ASSERT_TRUE(writer->WriteFrame(bits.data(), static_cast<std::uint32_t>(bits.size())));
    }
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    if (c.fullAtTheEnd) {
      // Nothing more fits than what is on the disk already.
      ::signal(SIGXFSZ, SIG_IGN);
      std::error_code ec;
      const auto size = std::filesystem::file_size(path + ".part", ec);
      rlimit full = before;
      full.rlim_cur = ec ? 0 : static_cast<rlim_t>(size);
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    }
    writer->Close();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    EXPECT_EQ(writer->CloseFailed(), c.failed);
    EXPECT_EQ(ui_.messages.size(), c.failed ? 1u : 0u) << ::testing::PrintToString(ui_.messages);
    if (c.failed)
      EXPECT_NE(ui_.messages[0].find("could not be finished"), std::string::npos) << ui_.messages[0];
    else EXPECT_EQ(Probe(path).frames, 3);
  }
}

}  // namespace

namespace {

// The frames of an animated WebP file and how long each is shown (milliseconds), read
// from its ANMF chunks.
std::vector<int> WebpDurations(const std::string& bytes) {
  std::vector<int> durations;
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WEBP") != 0) return durations;
  auto u24 = [&](std::size_t at) {
    return std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8 | std::uint8_t(bytes[at + 2]) << 16;
  };
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::size_t size = u24(at + 4) | std::size_t(std::uint8_t(bytes[at + 7])) << 24;
    if (id == "ANMF" && at + 8 + 15 <= bytes.size()) durations.push_back(u24(at + 8 + 12));
    at += 8 + size + (size & 1);
  }
  return durations;
}

// Presentation times of the video packets, in the stream's time base, and that base.
std::pair<std::vector<long>, std::string> PacketTimes(const std::string& path) {
  QProcess ffprobe;
  ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts:stream=time_base",
                            "-of", "csv=p=0", QString::fromStdString(path)});
  ffprobe.waitForFinished(60000);
  std::pair<std::vector<long>, std::string> result;
  for (const QString& line : QString::fromUtf8(ffprobe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
    if (line.contains('/')) result.second = line.trimmed().toStdString();
    else result.first.push_back(line.trimmed().toLong());
  }
  return result;
}

TEST_F(FfmpegFormats, AnimatedImagesShowEachFrameForItsTime) {
  MovieFormatPtr format = MakeFormat(Kind::Animated);
  WriterParams params;
  params.FrameRate = 25;
  const FrameFormat frame(64, 48, 24);
  // GIF: hundredths of a second, 4 a frame at 25 per second.
  const std::string gif = dir_.File("a.gif");
  ASSERT_TRUE(Record(*format, "GIF", gif, frame, 10, params));
  const auto [gifTimes, gifBase] = PacketTimes(gif);
  EXPECT_EQ(gifBase, "1/100");
  ASSERT_EQ(gifTimes.size(), 10u);
  for (std::size_t i = 0; i < gifTimes.size(); ++i) EXPECT_EQ(gifTimes[i], long(i) * 4) << i;
  // WebP: milliseconds.
  const std::string webp = dir_.File("a.webp");
  ASSERT_TRUE(Record(*format, "WebP", webp, frame, 10, params));
  const std::vector<int> durations = WebpDurations(ReadAll(webp));
  ASSERT_EQ(durations.size(), 10u);
  for (int d : durations) EXPECT_EQ(d, 40);
  // APNG: a frame period each.
  const std::string apng = dir_.File("a.apng");
  ASSERT_TRUE(Record(*format, "APNG", apng, frame, 10, params));
  const auto [apngTimes, apngBase] = PacketTimes(apng);
  ASSERT_EQ(apngTimes.size(), 10u);
  ASSERT_EQ(apngBase.rfind("1/", 0), 0u) << apngBase;
  const long ticks = std::stol(apngBase.substr(2));
  for (std::size_t i = 0; i < apngTimes.size(); ++i)
    EXPECT_EQ((apngTimes[i] - apngTimes[0]) * 25, long(i) * ticks) << i << " in " << apngBase;
}

TEST_F(FfmpegFormats, GifKeepsAFewColoursExactlyAndManyClosely) {
  MovieFormatPtr format = MakeFormat(Kind::Animated);
  // The test picture: gradients in red and green, a moving yellow square, blue by
  // position: far more than 256 colours over the movie.
  const FrameFormat frame(64, 48, 24);
  const std::string many = dir_.File("many.gif");
  ASSERT_TRUE(Record(*format, "GIF", many, frame, 6));
  auto decode = StartDecode(many, 0, 5);
  const auto frames = FinishDecode(*decode, 64 * 48 * 3);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_LT(MeanDifference(frame, MakeFrame(frame, 0), frames[0]), 6.0);
  EXPECT_LT(MeanDifference(frame, MakeFrame(frame, 5), frames[1]), 6.0);
  // A movie of four colours keeps them.
  FrameFormat flat(32, 32, 24);
  std::vector<std::uint8_t> bits(flat.ImageSize());
  for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = std::uint8_t((i / 3 / 8 % 4) * 60 + i % 3 * 7);
  format->SetCurrent(format->FindByName("GIF"));
  MovieWriterPtr writer = format->CreateWriter(WriterParams{});
  const std::string few = dir_.File("few.gif");
  ASSERT_TRUE(writer->Open(flat, few, nullptr));
  ASSERT_TRUE(writer->WriteFrame(bits.data(), static_cast<std::uint32_t>(bits.size())));
  writer->Close();
  auto exact = StartDecode(few, 0, 0);
  const auto decoded = FinishDecode(*exact, 32 * 32 * 3);
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(MeanDifference(flat, bits, decoded[0]), 0.0);
}

}  // namespace

#include <QApplication>
#include <QComboBox>

#include "app/base/regkey.h"
#include "output/ffmovie/codecdialog.h"

namespace {

TEST(CodecOptions, TheDialogsChoicesPersistAndReachTheEncoder) {
  if (!QCoreApplication::instance()) new QApplication(argc, argv);
  ScratchRegistry registry;
  RecordingUI ui;
  TempDir dir;
  MovieFormatPtr format = MakeFormat(Kind::Mp4);
  auto* h264 = static_cast<ffmovie::CodecOptions*>(format->FindByName("H.264"));
  ASSERT_TRUE(h264);
  EXPECT_TRUE(h264->HasConfigureDialog());
  EXPECT_FALSE(h264->Configure(0, nullptr));  // no dialog installed: nothing shown, nothing changed
  {
    ffmovie::CodecOptionsDialog dialog(*h264, nullptr);
    EXPECT_EQ(dialog.windowTitle(), "H.264");
    ASSERT_EQ(dialog.Choices(0)->count(), 9);
    EXPECT_EQ(dialog.Choices(0)->currentText(), "Medium");
    dialog.Choices(0)->setCurrentIndex(0);  // Ultra fast
    dialog.Choices(1)->setCurrentText("Animation");
    dialog.accept();
  }
  EXPECT_EQ(h264->Choice(0), 0u);
  EXPECT_EQ(h264->Choice(1), 2u);
  // Stored under the format's key by value, and read back by a new format.
  {
    RegKey app(registry::HKEY_CURRENT_USER, "SOFTWARE\\Marrowline\\Reelwright", true);
    format->Save(app);
    MovieFormatPtr again = MakeFormat(Kind::Mp4);
    again->Load(app);
    auto* read = static_cast<ffmovie::CodecOptions*>(again->FindByName("H.264"));
    EXPECT_EQ(read->Choice(0), 0u);
    EXPECT_EQ(read->Choice(1), 2u);
    std::string stored;
    EXPECT_TRUE(RegKey(app, "MPEG-4 Movie\\H.264", false).GetString("preset", stored));
    EXPECT_EQ(stored, "ultrafast");
  }
  // The setting reaches x264: the fastest preset writes another (larger) file.
  WriterParams params;
  params.Quality = 7500;
  auto record = [&](const std::string& path) {
    format->SetCurrent(h264);
    MovieWriterPtr writer = format->CreateWriter(params);
    const FrameFormat frame(128, 96, 24);
    EXPECT_TRUE(writer->Open(frame, path, nullptr));
    for (int n = 0; n < 20; ++n) {
      const auto bits = MakeFrame(frame, n);
      writer->WriteFrame(bits.data(), static_cast<std::uint32_t>(bits.size()));
    }
    writer->Close();
    return std::filesystem::file_size(path);
  };
  const auto fast = record(dir.File("fast.mp4"));
  h264->SetChoice(0, 8);  // Very slow
  const auto slow = record(dir.File("slow.mp4"));
  EXPECT_GT(fast, slow);
}

}  // namespace
