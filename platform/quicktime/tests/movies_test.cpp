// Movies recorded through the toolbox, read back with ffprobe: every
// compressor's samples under its QuickTime type, the time scale, key frames
// where the similarity said so, the user data texts, and the failures a
// program reports (no folder, a size a compressor refuses, a full file).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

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
    if (c.temporal) EXPECT_EQ(zero, (std::vector<int>{0, 7, 14, 21, 28}));
    else EXPECT_EQ(zero.size(), 30u);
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
      {FOUR_CHAR_CODE('r', 'a', 'w', ' '), 0},  {FOUR_CHAR_CODE('p', 'n', 'g', ' '), 0},
      {FOUR_CHAR_CODE('r', 'l', 'e', ' '), 0},  {FOUR_CHAR_CODE('j', 'p', 'e', 'g'), 8},
      {FOUR_CHAR_CODE('a', 'v', 'c', '1'), 8},  {FOUR_CHAR_CODE('m', 'p', '4', 'v'), 12},
      {FOUR_CHAR_CODE('a', 'p', 'c', 'n'), 6},  {FOUR_CHAR_CODE('S', 'V', 'Q', '1'), 20},
      {FOUR_CHAR_CODE('c', 'v', 'i', 'd'), 20},
  };
  for (const Case& c : cases) {
    if (!FindComponent(c.type)) continue;
    // Odd sizes too, where the compressor takes them.
    for (auto [w, h] : {std::pair{64, 48}, std::pair{67, 45}, std::pair{68, 44}}) {
      SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(w) + "x" + std::to_string(h));
      RecordingRequest r;
      r.type = c.type;
      r.width = w;
      r.height = h;
      r.frames = 6;
      r.quality = codecMaxQuality;
      const std::string path = folder_.File("picture.mov");
      const Recording rec = Record(path, r);
      if (rec.beginError == codecSizeErr && w != 64) continue;
      ASSERT_EQ(rec.beginError, noErr);
      ASSERT_EQ(rec.frameError, noErr);
      std::vector<std::uint8_t> painted(static_cast<std::size_t>(w) * h * 4);
      Paint(painted, w, h, 5);
      const double difference = MeanDifference(DecodeLast(path, 6, w, h), painted);
      if (c.tolerance == 0) EXPECT_EQ(difference, 0);
      else EXPECT_LT(difference, c.tolerance);
    }
  }
}

// The first text of `type` in the movie atom's user data, read from the file.
std::string UserDataText(const std::string& path, OSType type) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "(no file)";
  std::vector<unsigned char> d;
  int ch;
  while ((ch = std::fgetc(f)) != EOF) d.push_back(static_cast<unsigned char>(ch));
  std::fclose(f);
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) | (std::uint32_t{d[at + 2]} << 8) |
           d[at + 3];
  };
  // Walks moov > udta > items.
  std::function<std::string(std::size_t, std::size_t, int)> walk = [&](std::size_t at, std::size_t end,
                                                                       int depth) {
    while (at + 8 <= end) {
      const std::uint32_t size = be32(at), atom = be32(at + 4);
      if (size < 8 || at + size > end) return std::string("(bad atom)");
      if ((depth == 0 && atom == FOUR_CHAR_CODE('m', 'o', 'o', 'v')) ||
          (depth == 1 && atom == FOUR_CHAR_CODE('u', 'd', 't', 'a'))) {
        std::string found = walk(at + 8, at + size, depth + 1);
        if (!found.empty()) return found;
      }
      if (depth == 2 && atom == type && size >= 12) {
        const std::size_t length = (std::size_t{d[at + 8]} << 8) | d[at + 9];
        return std::string(reinterpret_cast<const char*>(d.data() + at + 12),
                           std::min<std::size_t>(length, size - 12));
      }
      at += size;
    }
    return std::string();
  };
  return walk(0, d.size(), 0);
}

// Uncompressed frames of an odd width (whose 24-bit rows would take an odd
// number of bytes) are stored at 32 bits, opaque, and read back exactly.
TEST_F(MovieTest, UncompressedOddWidths) {
  for (int width : {67, 33, 64}) {
    RecordingRequest r;
    r.type = FOUR_CHAR_CODE('r', 'a', 'w', ' ');
    r.width = width;
    r.height = 20;
    r.frames = 6;
    const std::string path = folder_.File("odd.mov");
    ASSERT_EQ(Record(path, r).frameError, noErr);
    std::vector<std::uint8_t> painted(static_cast<std::size_t>(width) * 20 * 4);
    Paint(painted, width, 20, 5);
    const std::vector<std::uint8_t> decoded = DecodeLast(path, 6, width, 20);
    EXPECT_EQ(MeanDifference(decoded, painted), 0) << width;
    bool opaque = !decoded.empty();
    for (std::size_t i = 3; i < decoded.size(); i += 4) opaque = opaque && decoded[i] == 255;
    EXPECT_TRUE(opaque) << width;
  }
}

constexpr OSType kTitle = FOUR_CHAR_CODE('\xA9', 'n', 'a', 'm');
constexpr OSType kCopyright = FOUR_CHAR_CODE('\xA9', 'c', 'p', 'y');
constexpr OSType kAuthor = FOUR_CHAR_CODE('\xA9', 'a', 'u', 't');
constexpr OSType kDescription = FOUR_CHAR_CODE('\xA9', 'd', 'e', 's');
constexpr OSType kEncoder = FOUR_CHAR_CODE('\xA9', 'e', 'n', 'c');

// The user data texts land in the movie as QuickTime's text atoms, which
// players (and ffprobe) read as the movie's title, copyright and so on.
TEST_F(MovieTest, UserDataTextsAreTheMoviesTags) {
  struct Case {
    std::vector<std::pair<OSType, std::string>> texts;
    std::map<std::string, std::string> tags;
    // Texts ffprobe does not show (it reads no 0xA9 "des"), found in the file.
    std::map<OSType, std::string> unshown;
  };
  const Case cases[] = {
      {{{kTitle, "T"},
        {kCopyright, "(c) 2026"},
        {kAuthor, "A. Writer"},
        {kDescription, "Orbits, 2 s"},
        {kEncoder, "Reelwright"}},
       {{"title", "T"}, {"copyright", "(c) 2026"}, {"artist", "A. Writer"}, {"encoder", "Reelwright"}},
       {{kDescription, "Orbits, 2 s"}}},
      {{{kDescription, "only this"}, {kEncoder, "Reelwright"}},
       {{"encoder", "Reelwright"}},
       {{kDescription, "only this"}}},
      {{}, {}, {}},
      {{{kTitle, "\xC3\xA9t\xC3\xA9"}}, {{"title", "\xC3\xA9t\xC3\xA9"}}, {}},
  };
  for (const Case& c : cases) {
    RecordingRequest r;
    r.texts = c.texts;
    const std::string path = folder_.File("texts.mov");
    ASSERT_EQ(Record(path, r).frameError, noErr);
    const Probe p = ProbeMovie(path);
    ASSERT_TRUE(p.ok) << p.error;
    std::map<std::string, std::string> tags;
    // Language variants ("title-eng") and the muxer's brand tags are not ours.
    for (const auto& [key, value] : p.tags)
      if (key.find('-') == std::string::npos && key != "major_brand" && key != "minor_version" &&
          key != "compatible_brands" && key != "creation_time")
        tags[key] = value;
    EXPECT_EQ(tags, c.tags);
    for (const auto& [type, text] : c.unshown) EXPECT_EQ(UserDataText(path, type), text);
    EXPECT_EQ(p.frames, 10);
  }
}

TEST_F(MovieTest, AddUserDataTextIndexReplacesOrAppends) {
  std::string path = folder_.File("index.mov");
  FSSpec spec;
  ASSERT_EQ(NativePathNameToFSSpec(path.data(), &spec, 0), noErr);
  std::int16_t refNum = 0;
  Movie movie = nullptr;
  ASSERT_EQ(CreateMovieFile(&spec, 0, -2, createMovieFileDeleteCurFile, &refNum, &movie), noErr);
  UserData ud = GetMovieUserData(movie);
  Handle h = NewHandle(1);
  **h = 'x';
  EXPECT_EQ(AddUserDataText(ud, h, kTitle, 1, 0), noErr);
  EXPECT_EQ(AddUserDataText(ud, h, kTitle, 1, 0), noErr);     // replaces
  EXPECT_EQ(AddUserDataText(ud, h, kTitle, 3, 0), paramErr);  // past the end
  EXPECT_EQ(AddUserDataText(ud, h, kTitle, 0, 0), paramErr);
  EXPECT_EQ(AddUserDataText(nullptr, h, kTitle, 1, 0), paramErr);
  DisposeHandle(h);
  EXPECT_EQ(CloseMovieFile(refNum), noErr);
  DisposeMovie(movie);
}

// A time scale of the frame rate and samples of duration 1: the frame count
// over the rate is the track's length.
TEST_F(MovieTest, TimeScaleIsTheRate) {
  struct Case {
    TimeScale rate;
    int frames;
    const char* timeBase;
    double duration;
  };
  const Case cases[] = {
      {15, 30, "1/15", 2.0}, {1, 3, "1/1", 3.0}, {25, 5, "1/25", 0.2}, {100, 50, "1/100", 0.5}};
  for (const Case& c : cases) {
    RecordingRequest r;
    r.rate = c.rate;
    r.frames = c.frames;
    const std::string path = folder_.File("rate.mov");
    ASSERT_EQ(Record(path, r).frameError, noErr);
    const Probe p = ProbeMovie(path);
    EXPECT_EQ(p.timeBase, c.timeBase);
    EXPECT_DOUBLE_EQ(p.duration, c.duration);
    EXPECT_EQ(p.frames, c.frames);
  }
}

// Key-frame rate 0: only the first frame of a temporal compressor is a key
// frame; identical frames are as similar as can be.
TEST_F(MovieTest, SimilarityOfDifferenceFrames) {
  if (!FindComponent(FOUR_CHAR_CODE('a', 'v', 'c', '1'))) GTEST_SKIP() << "no H.264 encoder";
  RecordingRequest r;
  r.type = FOUR_CHAR_CODE('a', 'v', 'c', '1');
  r.frames = 20;
  r.keyFrameRate = 0;
  const std::string path = folder_.File("similar.mov");
  const Recording rec = Record(path, r);
  ASSERT_EQ(rec.frameError, noErr);
  ASSERT_EQ(rec.similarities.size(), 20u);
  EXPECT_EQ(rec.similarities[0], 0);
  for (std::size_t i = 1; i < rec.similarities.size(); ++i) {
    EXPECT_GT(rec.similarities[i], 0);
    EXPECT_LT(rec.similarities[i], 255);  // the picture moves
  }
  EXPECT_EQ(ProbeMovie(path).keyFrames, std::vector<int>{0});
}

TEST_F(MovieTest, FailuresBeforeTheFirstFrame) {
  struct Case {
    const char* what;
    CodecType type;
    int width, height;
    std::string path;
    OSErr error;
  };
  const std::string missing = folder_.path() + "/no such folder/movie.mov";
  const std::string asFolder = folder_.path();
  std::vector<Case> cases = {
      {"no folder", FOUR_CHAR_CODE('j', 'p', 'e', 'g'), 64, 48, missing, dirNFErr},
      {"a folder's name", FOUR_CHAR_CODE('j', 'p', 'e', 'g'), 64, 48, asFolder, paramErr},
      {"odd size for 4:2:0", FOUR_CHAR_CODE('a', 'v', 'c', '1'), 65, 48, folder_.File("odd.mov"),
       codecSizeErr},
      {"Cinepak wants multiples of 4", FOUR_CHAR_CODE('c', 'v', 'i', 'd'), 66, 48, folder_.File("c.mov"),
       codecSizeErr},
      {"unknown compressor", FOUR_CHAR_CODE('x', 'x', 'x', 'x'), 64, 48, folder_.File("x.mov"), noCodecErr},
  };
  if (geteuid() != 0) {
    const std::string locked = folder_.File("locked");
    std::filesystem::create_directory(locked);
    std::filesystem::permissions(locked,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    cases.push_back(
        {"unwritable folder", FOUR_CHAR_CODE('j', 'p', 'e', 'g'), 64, 48, locked + "/m.mov", permErr});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingRequest r;
    r.type = c.type;
    r.width = c.width;
    r.height = c.height;
    if (c.type != FOUR_CHAR_CODE('x', 'x', 'x', 'x') && !FindComponent(c.type)) continue;
    EXPECT_EQ(Record(c.path, r).beginError, c.error);
  }
}

// A file-size limit (as a full disk or a quota) refuses a sample before any of
// it is written; the movie finished after it plays every sample before it.
// Each case records in a child process, so the limit never touches this one.
TEST_F(MovieTest, FullFileKeepsEveryWholeSample) {
  for (CodecType type : {FOUR_CHAR_CODE('r', 'a', 'w', ' '), FOUR_CHAR_CODE('j', 'p', 'e', 'g')}) {
    const std::string path = folder_.File("full.mov");
    const std::string countFile = folder_.File("count");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{600 * 1024, 600 * 1024};
      setrlimit(RLIMIT_FSIZE, &limit);
      RecordingRequest r;
      r.type = type;
      r.width = 160;
      r.height = 120;
      r.frames = 400;
      const Recording rec = Record(path, r);
      FILE* f = std::fopen(countFile.c_str(), "w");
      std::fprintf(f, "%zu %d\n", rec.sizes.size(), rec.frameError);
      std::fclose(f);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    FILE* f = std::fopen(countFile.c_str(), "r");
    ASSERT_TRUE(f);
    int written = 0, error = 0;
    ASSERT_EQ(std::fscanf(f, "%d %d", &written, &error), 2);
    std::fclose(f);
    EXPECT_EQ(error, dskFulErr);
    ASSERT_GT(written, 0);
    ASSERT_LT(written, 400);
    const Probe p = ProbeMovie(path);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.frames, written);
    EXPECT_EQ(p.packets, written);
    EXPECT_LE(std::filesystem::file_size(path), 600u * 1024);
  }
}

TEST_F(MovieTest, AnExistingFileIsReplaced) {
  const std::string path = folder_.File("again.mov");
  {
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(std::string(100000, 'x').c_str(), f);
    std::fclose(f);
  }
  RecordingRequest r;
  r.frames = 3;
  ASSERT_EQ(Record(path, r).frameError, noErr);
  const Probe p = ProbeMovie(path);
  EXPECT_EQ(p.frames, 3);
  EXPECT_EQ(p.error, "");
}

// Replacing a link replaces the link, never the file it points at.
TEST_F(MovieTest, ALinkAtThePathIsReplacedNotFollowed) {
  const std::string target = folder_.File("precious.txt");
  {
    FILE* f = std::fopen(target.c_str(), "w");
    std::fputs("keep me", f);
    std::fclose(f);
  }
  const std::string path = folder_.File("link.mov");
  std::filesystem::create_symlink(target, path);
  RecordingRequest r;
  r.frames = 2;
  ASSERT_EQ(Record(path, r).frameError, noErr);
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(ProbeMovie(path).frames, 2);
  EXPECT_EQ(std::filesystem::file_size(target), 7u);
}

TEST(MovieToolbox, MovieCallsNeedEnterMovies) {
  std::string path = "/tmp/never.mov";
  FSSpec spec;
  NativePathNameToFSSpec(path.data(), &spec, 0);
  std::int16_t refNum = 0;
  Movie movie = nullptr;
  EXPECT_EQ(CreateMovieFile(&spec, 0, -2, createMovieFileDeleteCurFile, &refNum, &movie),
            movieToolboxUninitialized);
  EXPECT_EQ(movie, nullptr);
  EXPECT_EQ(EnterMovies(), qtmlUninitialized);
}

}  // namespace
