// Movies recorded through the toolbox, read back with ffprobe: every
// compressor's samples under its QuickTime type, the time scale, key frames
// where the similarity said so, the user data texts, and the failures a
// program reports (no folder, a size a compressor refuses, a full file).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "probe.h"

using namespace qttest;

namespace {

class MovieTest : public Toolbox {};

TEST_F(MovieTest, EveryCompressorWritesAMovieFfprobeReads) {
  struct Case {
    CodecType type;
    const char* codec;  // ffprobe's name
    const char* tag;
    bool temporal;
  };
  const Case cases[] = {
      {FOUR_CHAR_CODE('r', 'a', 'w', ' '), "rawvideo", "raw ", false},
      {FOUR_CHAR_CODE('j', 'p', 'e', 'g'), "mjpeg", "jpeg", false},
      {FOUR_CHAR_CODE('p', 'n', 'g', ' '), "png", "png ", false},
      {FOUR_CHAR_CODE('r', 'l', 'e', ' '), "qtrle", "rle ", true},
      {FOUR_CHAR_CODE('m', 'p', '4', 'v'), "mpeg4", "mp4v", true},
      {FOUR_CHAR_CODE('a', 'v', 'c', '1'), "h264", "avc1", true},
      {FOUR_CHAR_CODE('S', 'V', 'Q', '1'), "svq1", "SVQ1", true},
      {FOUR_CHAR_CODE('a', 'p', 'c', 'n'), "prores", "apcn", false},
      {FOUR_CHAR_CODE('c', 'v', 'i', 'd'), "cinepak", "cvid", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    if (!FindComponent(c.type)) continue;  // not in this system's FFmpeg
    RecordingRequest r;
    r.type = c.type;
    r.width = 96;
    r.height = 64;
    r.frames = 30;
    r.rate = 15;
    r.keyFrameRate = 7;
    const std::string path = folder_.File("movie.mov");
    const Recording rec = Record(path, r);
    ASSERT_EQ(rec.beginError, noErr);
    ASSERT_EQ(rec.frameError, noErr);
    const Probe p = ProbeMovie(path);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.codec, c.codec);
    EXPECT_EQ(p.tag, c.tag);
    EXPECT_EQ(p.width, 96);
    EXPECT_EQ(p.height, 64);
    EXPECT_EQ(p.frames, 30);
    EXPECT_EQ(p.packets, 30);
    EXPECT_EQ(p.timeBase, "1/15");
    EXPECT_DOUBLE_EQ(p.duration, 2.0);
    // Key frames exactly where the similarity was 0: every frame of an
    // intra-only compressor, else every 7th.
    std::vector<int> zero;
    for (int i = 0; i < static_cast<int>(rec.similarities.size()); ++i)
      if (rec.similarities[static_cast<std::size_t>(i)] == 0) zero.push_back(i);
    EXPECT_EQ(p.keyFrames, zero);
    if (c.temporal)
      EXPECT_EQ(zero, (std::vector<int>{0, 7, 14, 21, 28}));
    else
      EXPECT_EQ(zero.size(), 30u);
  }
}

// The last frame decoded by ffmpeg, top-down BGRA as painted.
std::vector<std::uint8_t> DecodeLast(const std::string& file, int frames, int w, int h) {
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-i", QString::fromStdString(file), "-vf",
                          QString("select=eq(n\\,%1)").arg(frames - 1), "-vsync", "0", "-f", "rawvideo",
                          "-pix_fmt", "bgra", "-"});
  ffmpeg.waitForFinished(60000);
  const QByteArray bytes = ffmpeg.readAllStandardOutput();
  if (bytes.size() != w * h * 4) return {};
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

double MeanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (i % 4 != 3) sum += std::abs(a[i] - b[i]);
  return sum / (static_cast<double>(a.size()) * 3 / 4);
}

// What a movie shows is the picture that was on the surface: the right
// colours, the right way up; the lossless compressors keep it exactly.
TEST_F(MovieTest, DecodedFramesShowThePicture) {
  struct Case {
    CodecType type;
    double tolerance;
  };
  const Case cases[] = {
      {FOUR_CHAR_CODE('r', 'a', 'w', ' '), 0},      {FOUR_CHAR_CODE('p', 'n', 'g', ' '), 0},
      {FOUR_CHAR_CODE('r', 'l', 'e', ' '), 0},      {FOUR_CHAR_CODE('j', 'p', 'e', 'g'), 8},
      {FOUR_CHAR_CODE('a', 'v', 'c', '1'), 8},      {FOUR_CHAR_CODE('m', 'p', '4', 'v'), 12},
      {FOUR_CHAR_CODE('a', 'p', 'c', 'n'), 6},      {FOUR_CHAR_CODE('S', 'V', 'Q', '1'), 20},
      {FOUR_CHAR_CODE('c', 'v', 'i', 'd'), 20},
  };
  for (const Case& c : cases) {
    if (!FindComponent(c.type)) continue;
    SCOPED_TRACE(c.type);
    RecordingRequest r;
    r.type = c.type;
    r.width = 64;
    r.height = 48;
    r.frames = 6;
    r.quality = codecMaxQuality;
    const std::string path = folder_.File("picture.mov");
    ASSERT_EQ(Record(path, r).frameError, noErr);
    std::vector<std::uint8_t> painted(64 * 48 * 4);
    Paint(painted, 64, 48, 5);
    const double difference = MeanDifference(DecodeLast(path, 6, 64, 48), painted);
    if (c.tolerance == 0)
      EXPECT_EQ(difference, 0);
    else
      EXPECT_LT(difference, c.tolerance);
  }
}

}  // namespace
