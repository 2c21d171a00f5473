// Movies people share, made from the command line: the format follows --output's
// extension, and ffprobe reads each file back: MP4 with H.264 and its index first,
// WebM with VP9, Matroska with FFV1 frames equal to the rendered ones, GIF and WebP
// with their frame counts and delays; numbered images land exactly where named.
#include "e2e.h"

#include <QImage>

namespace {

using namespace e2e;

// Each test records the built-in Orbits scene through the real program and checks the file with
// ffprobe, ffmpeg or QImage. Most expected numbers follow from SetUp and Record together: 2
// seconds at the stored 25 frames a second are 50 frames of 160x120.
class Formats : public ProgramTest {
protected:
  void SetUp() override {
    // The base class makes the temporary folder that Path and SettingsFolder build on, so it has
    // to run first.
    ProgramTest::SetUp();
    // The stored rate, as the desktop's settings would hold it.
    ASSERT_TRUE(QDir().mkpath(SettingsFolder()));
    // The dword is hexadecimal: 00000019 is 25. Record passes no --fps, so the 50 frames and the
    // 25/1 rate the tests expect come from this value.
    ASSERT_TRUE(WriteBytes(SettingsFolder() + "/user.hive",
                           "REGHIVE 1\n[SOFTWARE\\Marrowline\\Reelwright]\n\"FrameRate\"=dword:00000019\nEND\n"));
  }
  Result Record(const QString& output, const QStringList& more = {}) {
    // The extra arguments go last, so a test can give an option a second time, as
    // TwoRunsMakeTheSameFile does with --seconds.
    return Run(QStringList{"--record", "built-in:Orbits", "--seconds", "2", "--size", "160x120", "--output", output} +
               more);
  }
  // Returns ffprobe's key=value lines for the first video stream. The exit status is not looked
  // at: a file ffprobe cannot read yields no matching line, and the caller's own check then fails.
  static QString Show(const QString& movie, const QString& entries) {
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of",
                              "default=noprint_wrappers=1", movie});
    ffprobe.waitForFinished(60000);
    return QString::fromUtf8(ffprobe.readAllStandardOutput());
  }
  // Decoded frames as top-down RGB24.
  static QByteArray Decode(const QString& movie) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-i", movie, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ffmpeg.waitForFinished(60000);
    return ffmpeg.readAllStandardOutput();
  }
};

TEST_F(Formats, Mp4IsH264InBrowserColoursWithItsIndexFirst) {
  const QString movie = Path("o.mp4");
  const Result r = Record(movie);
  ASSERT_EQ(r.status, 0) << r.Describe();
  // Standard output carries the movie's path and nothing else, so a script can use it directly;
  // messages such as the codec's name go to standard error.
  EXPECT_EQ(QString::fromStdString(r.out).trimmed(), movie);
  const Probe p = ProbeMovie(movie);
  EXPECT_EQ(p.frames, 50);
  EXPECT_EQ(p.rate, "25/1");
  EXPECT_EQ(p.width, 160);
  const QString stream = Show(movie, "stream=codec_name,pix_fmt,profile");
  EXPECT_TRUE(stream.contains("codec_name=h264")) << stream.toStdString();
  EXPECT_TRUE(stream.contains("pix_fmt=yuv420p")) << stream.toStdString();
  const QByteArray bytes = ReadBytes(movie);
  ASSERT_GT(bytes.indexOf("mdat"), 0);
  // With moov ahead of mdat a player can start before the whole file has arrived.
  EXPECT_LT(bytes.indexOf("moov"), bytes.indexOf("mdat"));
  EXPECT_TRUE(DecodesCleanly(movie));
  // Some of the 50 frames may look alike, but a frozen scene would give 1, and a movie that cannot
  // be decoded gives -1.
  EXPECT_GT(DistinctFrames(movie), 40);  // the orbits move
  EXPECT_NE(r.err.find("recording with H.264"), std::string::npos) << r.err;
}

TEST_F(Formats, TwoRunsMakeTheSameFile) {
  for (const char* name : {"a.mp4", "a.webm", "a.mkv", "a.gif"}) {
    SCOPED_TRACE(name);
    const QString first = Path(QString("1-") + name), second = Path(QString("2-") + name);
    ASSERT_EQ(Record(first, {"--seconds", "1"}).status, 0);
    ASSERT_EQ(Record(second, {"--seconds", "1"}).status, 0);
    const QByteArray a = ReadBytes(first);
    EXPECT_FALSE(a.isEmpty());
    // Equal bytes also mean that no creation time or random identifier gets into the file.
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole movies.
    EXPECT_TRUE(a == ReadBytes(second));
  }
}

TEST_F(Formats, WebmIsVp9) {
  const QString movie = Path("o.webm");
  const Result r = Record(movie);
  ASSERT_EQ(r.status, 0) << r.Describe();
  const Probe p = ProbeMovie(movie);
  EXPECT_EQ(p.frames, 50);
  EXPECT_EQ(p.rate, "25/1");
  const QString stream = Show(movie, "stream=codec_name,pix_fmt");
  EXPECT_TRUE(stream.contains("codec_name=vp9")) << stream.toStdString();
  EXPECT_TRUE(stream.contains("pix_fmt=yuv420p")) << stream.toStdString();
  EXPECT_TRUE(DecodesCleanly(movie));
}

TEST_F(Formats, MatroskaFfv1FramesAreTheRenderedOnes) {
  const QString movie = Path("o.mkv");
  const Result r = Record(movie);
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_TRUE(Show(movie, "stream=codec_name").contains("codec_name=ffv1"));
  // The same run as numbered PNG images: the same frames.
  const Result images = Record(Path("png/%03d.png"));
  ASSERT_EQ(images.status, 0) << images.Describe();
  const QByteArray decoded = Decode(movie);
  // RGB24 has three bytes a pixel and no row padding: 57600 bytes a frame, 2880000 for all 50.
  const qsizetype frameBytes = 160 * 120 * 3;
  ASSERT_EQ(decoded.size(), 50 * frameBytes);
  // The first frame, one from the middle and the last; numbering starts at 0.
  for (int n : {0, 17, 49}) {
    SCOPED_TRACE(n);
    // The number is padded to three digits as %03d does, so 17 reads png/017.png.
    QImage png(Path(QString("png/%1.png").arg(n, 3, 10, QChar('0'))));
    ASSERT_FALSE(png.isNull());
    png = png.convertToFormat(QImage::Format_RGB888);
    QByteArray rows;
    // QImage may pad its scan lines to a multiple of four bytes, so rows are copied one by one,
    // 480 pixel bytes each, to match ffmpeg's packed output.
    for (int y = 0; y < png.height(); ++y) rows.append(reinterpret_cast<const char*>(png.constScanLine(y)), 160 * 3);
    EXPECT_TRUE(rows == decoded.mid(n * frameBytes, frameBytes));
  }
}

TEST_F(Formats, GifAndWebpCarryTheirFramesAndDelays) {
  const QString gif = Path("o.gif"), webp = Path("o.webp");
  const Result g = Record(gif);
  ASSERT_EQ(g.status, 0) << g.Describe();
  EXPECT_EQ(ProbeMovie(gif).frames, 50);
  // Packets four hundredths of a second apart: 25 frames a second.
  QStringList times = Show(gif, "packet=pts").split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(times.size(), 50);
  // GIF counts time in hundredths of a second, and 100 / 25 is exactly 4: the last frame, number
  // 49, stands at 196.
  for (int i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], QString("pts=%1").arg(i * 4));
  const Result w = Record(webp);
  ASSERT_EQ(w.status, 0) << w.Describe();
  // An animated WebP: one ANMF chunk a frame, each shown 40 ms.
  const QByteArray bytes = ReadBytes(webp);
  ASSERT_TRUE(bytes.startsWith("RIFF"));
  int frames = 0;
  // The first chunk follows the 12 bytes of RIFF, file size and WEBP. A chunk header is a
  // four-letter name and a four-byte size, so the loop goes on only while a whole header is left.
  for (qsizetype at = 12; at + 8 <= bytes.size();) {
    // Going through quint8 keeps bytes from 0x80 up from being sign-extended where char is signed,
    // which would spoil the size put together below.
    const auto u = [&](qsizetype i) { return quint32(quint8(bytes[i])); };
    const quint32 size = u(at + 4) | u(at + 5) << 8 | u(at + 6) << 16 | u(at + 7) << 24;
    if (bytes.mid(at, 4) == "ANMF") {
      ++frames;
      // The payload starts at at + 8 with four three-byte fields for position and size, so the
      // duration in milliseconds lies at at + 20, low byte first.
      EXPECT_EQ(u(at + 20) | u(at + 21) << 8 | u(at + 22) << 16, 40u) << frames;
    }
    // Chunks are padded to an even length and the size leaves the padding out: a size of 7 moves
    // on by 8 + 7 + 1 = 16 bytes.
    at += 8 + size + (size & 1);
  }
  EXPECT_EQ(frames, 50);
}

TEST_F(Formats, TheOutputNameChoosesTheFormatOrIsRefused) {
  struct Case {
    QStringList args;
    std::string says;
  };
  // Each case pairs arguments with a part of the message they must bring. The last gives no
  // --output, so an unknown --format is refused by itself.
  const Case cases[] = {
      {{"--output", Path("m.xyz")}, "no format writes .xyz files: give one of .avi, .mov"},
      {{"--output", Path("m.png")}, "name them with the frame number, such as frames/%06d.png"},
      {{"--output", Path("m.mp4"), "--format", "avi"}, "AVI Movie writes .avi files, not .mp4"},
      {{"--output", Path("m.gif"), "--codec", "APNG"}, "the codec APNG does not write .gif files: GIF does"},
      {{"--output", Path("n/%06d.tiff")}, "must be .png, .jpg or .bmp"},
      {{"--output", Path("n/%06d.png"), "--format", "mp4"}, "names numbered images, but --format asks for MPEG-4"},
      {{"--output", Path("n/%s.png")}, "name them with the frame number"},
      {{"--format", "gif"}, "unknown format gif; the formats are: avi, quicktime"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const Result r = Run(QStringList{"--record", "built-in:Orbits", "--frames", "2", "--size", "64x48"} + c.args);
    EXPECT_EQ(r.status, 2) << r.Describe();
    EXPECT_NE(r.err.find("reelwright: error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // Only the two folders made by SetUp remain: a refused command line creates neither an output
  // file nor the folder n.
  EXPECT_EQ(QDir(Path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).join(' ').toStdString(),
            "config home");
}

TEST_F(Formats, NumberedImagesGoExactlyWhereNamed) {
  ASSERT_TRUE(QDir().mkpath(Path("frames")));
  const Result r = Run({"--record", "built-in:Orbits", "--frames", "3", "--size", "64x48", "--output",
                        Path("frames/shot-%04d.jpg")});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(QDir(Path("frames")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            (QStringList{"shot-0000.jpg", "shot-0001.jpg", "shot-0002.jpg"}));
  EXPECT_FALSE(QImage(Path("frames/shot-0002.jpg")).isNull());
}

}  // namespace

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

using namespace e2e;

// Ctrl-C finishes the movie with the frames written so far, under its own name and
// with nothing beside it; before the first frame it leaves no file at all.
TEST_F(Formats, InterruptFinishesTheMovieOrLeavesNothing) {
  const QString movie = Path("long.mp4");
  QProcess p;
  Start(p, {"--record", "built-in:Orbits", "--frames", "32000", "--size", "160x120", "--output", movie});
  // Waits up to 10 seconds for 20000 bytes, so that frames are surely on disk before the signal. A
  // missing file counts as size 0, and waitForFinished doubles as the pause.
  for (int i = 0; i < 200 && QFileInfo(movie + ".part").size() < 20000; ++i) p.waitForFinished(50);
  // This must hold before the kill below: processId() is 0 once the program has ended, and kill
  // with 0 would signal the test's own process group.
  ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
  EXPECT_FALSE(QFileInfo::exists(movie)) << "the name is taken only once the movie is whole";
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(30000));
  // 130 is 128 plus 2, the number of SIGINT, as shells report an interrupted command.
  EXPECT_EQ(p.exitCode(), 130) << p.readAllStandardError().toStdString();
  EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), movie);
  const Probe probe = ProbeMovie(movie);
  EXPECT_GT(probe.frames, 0);
  EXPECT_LT(probe.frames, 32000);
  EXPECT_TRUE(DecodesCleanly(movie));
  EXPECT_FALSE(QFileInfo::exists(movie + ".part"));

  // A texture that never comes holds the first frame back.
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Nothing ever calls accept: the kernel completes the connection from the backlog, and the
  // request then waits without an answer.
  ASSERT_EQ(::listen(server, 8), 0);
  // The bind asked for port 0, so the system chose a free one; it is read back here for the
  // scene's address.
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const QString scene = Path("waiting.wrl");
  ASSERT_TRUE(WriteBytes(scene, QString("#VRML V2.0 utf8\nShape { appearance Appearance { texture ImageTexture "
                                        "{ url \"http://127.0.0.1:%1/t.png\" } } geometry Box {} }\n")
                                    .arg(ntohs(address.sin_port))
                                    .toUtf8()));
  const QString empty = Path("empty.webm");
  // An earlier movie under the same name shows whether an interrupted run leaves it alone.
  ASSERT_TRUE(WriteBytes(empty, "an earlier movie"));
  QProcess q;
  Start(q, {"--record", scene, "--frames", "5", "--size", "64x48", "--output", empty});
  for (int i = 0; i < 200 && !QFileInfo::exists(empty + ".part"); ++i) q.waitForFinished(50);
  ASSERT_TRUE(QFileInfo::exists(empty + ".part")) << q.readAllStandardError().toStdString();
  // The .part file shows that recording has begun; the short extra wait lets the program settle
  // into waiting for the texture.
  q.waitForFinished(300);
  ::kill(static_cast<pid_t>(q.processId()), SIGINT);
  ASSERT_TRUE(q.waitForFinished(30000));
  ::close(server);
  // Kept in a variable because reading empties the process's buffer and several checks need the
  // text.
  const std::string err = q.readAllStandardError().toStdString();
  EXPECT_EQ(q.exitCode(), 130) << err;
  EXPECT_NE(err.find("no frame was written"), std::string::npos) << err;
  // No movie was made, so no path is printed.
  EXPECT_TRUE(q.readAllStandardOutput().isEmpty());
  EXPECT_EQ(ReadBytes(empty), "an earlier movie");
  EXPECT_FALSE(QFileInfo::exists(empty + ".part"));
}

}  // namespace
