// QuickTime movies from the command line, as a user records them, read back
// with ffprobe; and the program run from a folder without the movie toolbox.
#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <filesystem>

#include "e2e.h"

namespace e2e {
namespace {

class QuickTime : public ProgramTest {};

struct MovieFacts {
  QString codec, tag, timeBase, duration, title, encoder;
  int width = 0, height = 0, frames = 0;
  QStringList keyFrames;  // packet numbers
  QString errors;
};

MovieFacts Facts(const QString& movie) {
  MovieFacts f;
  QProcess ffprobe;
  ffprobe.start("ffprobe",
                {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                 "stream=codec_name,codec_tag_string,width,height,time_base,duration,nb_read_frames:"
                 "format_tags=title,encoder",
                 "-of", "default=nw=1", movie});
  ffprobe.waitForFinished(60000);
  f.errors = QString::fromUtf8(ffprobe.readAllStandardError()).trimmed();
  for (const QString& line : QString::fromUtf8(ffprobe.readAllStandardOutput()).split('\n')) {
    const QString key = line.section('=', 0, 0), value = line.section('=', 1);
    if (key == "codec_name") f.codec = value;
    if (key == "codec_tag_string") f.tag = value;
    if (key == "width") f.width = value.toInt();
    if (key == "height") f.height = value.toInt();
    if (key == "time_base") f.timeBase = value;
    if (key == "duration") f.duration = value;
    if (key == "nb_read_frames") f.frames = value.toInt();
    if (key == "TAG:title") f.title = value;
    if (key == "TAG:encoder") f.encoder = value;
  }
  QProcess packets;
  packets.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags", "-of",
                            "csv=p=0", movie});
  packets.waitForFinished(60000);
  const QStringList flags =
      QString::fromUtf8(packets.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  for (int i = 0; i < flags.size(); ++i)
    if (flags[i].startsWith('K')) f.keyFrames << QString::number(i);
  return f;
}

// 30 frames of the carousel at 15 per second, 320 x 240, titled: a MOV file
// with one video track of the chosen codec, 2 seconds long in a time base of
// 1/15, with the title and the encoder's name.
TEST_F(QuickTime, RecordsWithTheCodecsItLists) {
  const Result list = Run({"--list-codecs", "quicktime"});
  ASSERT_EQ(list.status, 0) << list.Describe();
  struct Case {
    QString codec;
    QString name, tag;
    QStringList extra;
    QString keyFrames;  // "all" or the packet numbers
  };
  const Case cases[] = {
      {"Photo - JPEG", "mjpeg", "jpeg", {}, "all"},
      {"None", "rawvideo", "raw ", {}, "all"},
      {"H.264", "h264", "avc1", {"--keyframes", "10"}, "0 10 20"},
      {"Apple ProRes 422", "prores", "apcn", {}, "all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec.toStdString());
    EXPECT_NE(list.out.find("  " + c.codec.toStdString() + " "), std::string::npos) << list.out;
    const QString movie = Path("c.mov");
    const Result r = Run(QStringList{"--record", "built-in:Carousel", "--format", "quicktime", "--codec",
                                     c.codec, "--frames", "30", "--fps", "15", "--size", "320x240", "--info",
                                     "title=T", "--output", movie} +
                         c.extra);
    ASSERT_EQ(r.status, 0) << r.Describe();
    const MovieFacts f = Facts(movie);
    EXPECT_EQ(f.errors, "");
    EXPECT_EQ(f.codec, c.name);
    EXPECT_EQ(f.tag, c.tag);
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 240);
    EXPECT_EQ(f.frames, 30);
    EXPECT_EQ(f.timeBase, "1/15");
    EXPECT_EQ(f.duration, "2.000000");
    EXPECT_EQ(f.title, "T");
    EXPECT_EQ(f.encoder, "Reelwright");
    if (c.keyFrames == "all") EXPECT_EQ(f.keyFrames.size(), 30);
    else EXPECT_EQ(f.keyFrames.join(' '), c.keyFrames);
    EXPECT_TRUE(DecodesCleanly(movie));
    QFile::remove(movie);
  }
}

// The same recording gives the same file: no creation time, no library
// version, nothing of the machine in it.
TEST_F(QuickTime, TheSameRecordingGivesTheSameBytes) {
  for (const QString& codec : {QString("H.264"), QString("Photo - JPEG")}) {
    QByteArray files[2];
    for (QByteArray& bytes : files) {
      const Result r = Run({"--record", "built-in:Orbits", "--format", "quicktime", "--codec", codec,
                            "--frames", "8", "--size", "96x64", "--output", Path("same.mov")});
      ASSERT_EQ(r.status, 0) << r.Describe();
      bytes = ReadBytes(Path("same.mov"));
    }
    EXPECT_FALSE(files[0].isEmpty());
    EXPECT_EQ(files[0], files[1]) << codec.toStdString();
    EXPECT_FALSE(files[0].contains("Lavf"));
  }
}

// Ctrl-C ends the run with 130 and a finished movie of the frames written.
TEST_F(QuickTime, InterruptLeavesAMovieWithEveryFrameWritten) {
  const QString movie = Path("interrupted.mov");
  QProcess p;
  Start(p, {"--record", "built-in:Waves", "--frames", "32000", "--size", "96x64", "--format", "quicktime",
            "--codec", "Photo - JPEG", "--output", movie});
  ASSERT_FALSE(HasFatalFailure());
  for (int i = 0; i < 400 && QFileInfo(movie).size() < 100000; ++i) p.waitForFinished(50);
  ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  const Result r = Finish(p, 30000);
  ASSERT_EQ(r.status, 130) << r.Describe();
  EXPECT_NE(r.err.find("interrupted: the movie was finished with the frames written so far"),
            std::string::npos)
      << r.err;
  const Probe probe = ProbeMovie(movie);
  EXPECT_GT(probe.frames, 0) << probe.errors.toStdString();
  EXPECT_LT(probe.frames, 32000);
  EXPECT_TRUE(probe.errors.isEmpty()) << probe.errors.toStdString();
  QString complaints;
  EXPECT_TRUE(DecodesCleanly(movie, &complaints)) << complaints.toStdString();
}

// A full disk (here a file-size limit) stops the recording with the codec's
// error and the toolbox's code; the movie left plays every frame it counts.
TEST_F(QuickTime, FullDiskStopsWithTheMessageAndAPlayableMovie) {
  const QString movie = Path("full.mov");
  RunOptions options;
  options.fileSizeLimit = 300 * 1024;
  const Result r = Run({"--record", "built-in:Waves", "--frames", "2000", "--size", "160x120", "--format",
                        "quicktime", "--codec", "None", "--output", movie},
                       options);
  EXPECT_EQ(r.status, 3) << r.Describe();
  EXPECT_NE(
      r.err.find("An error occured while making the movie.\nCodec compression error.\nQuickTime error -34."),
      std::string::npos)
      << r.err;
  const Probe probe = ProbeMovie(movie);
  ASSERT_TRUE(probe.ok) << probe.errors.toStdString();
  EXPECT_TRUE(probe.errors.isEmpty()) << probe.errors.toStdString();
  EXPECT_GT(probe.frames, 0);
  EXPECT_NE(r.err.find("the recording stopped after " + std::to_string(probe.frames) + " frames"),
            std::string::npos)
      << r.err;
}

TEST_F(QuickTime, CheckWithTheToolboxBesideTheProgram) {
  for (const QString& option : {QString("--check-quicktime"), QString("/CheckQuickTime")}) {
    const Result r = Run({option});
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_NE(r.out.find("Apple QuickTime 7.0.0 is available (" + std::string(REELWRIGHT_BIN_DIR) +
                         "/libQuickTime.so)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");
  }
  // As a second argument the switch is no start-up option.
  const Result r = Run({"--version", "/checkquicktime"});
  EXPECT_EQ(r.status, 2) << r.Describe();
}

// The program in a folder of its own, with its engine and scene module but
// without libQuickTime.so.
class WithoutToolbox : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // The folder above the program looks like a build tree, so the program
    // registers the engine beside it as a build does.
    QDir().mkpath(Path("tree/bin"));
    WriteBytes(Path("tree/CMakeCache.txt"), "");
    for (const char* name : {"reelwright", "libpavonix.so", "Pavonix Saver.scr"}) {
      const std::filesystem::path from = std::filesystem::path(REELWRIGHT_BIN_DIR) / name;
      const std::filesystem::path to = std::filesystem::path(Path("tree/bin").toStdString()) / name;
      std::error_code ec;
      std::filesystem::create_hard_link(from, to, ec);
      if (ec) std::filesystem::copy_file(from, to, ec);
      ASSERT_FALSE(ec) << ec.message();
    }
    options_.program = Path("tree/bin/reelwright");
  }
  RunOptions options_;
};

TEST_F(WithoutToolbox, QuickTimeIsNotAvailableAndNothingIsWritten) {
  const QStringList cases[] = {
      {"--format", "quicktime", "--output", Path("movie")},
      {"--output", Path("movie.mov")},
  };
  for (const QStringList& options : cases) {
    SCOPED_TRACE(options.join(' ').toStdString());
    const Result r = Run(
        QStringList{"--record", "built-in:Orbits", "--frames", "2", "--size", "64x48"} + options, options_);
    EXPECT_EQ(r.status, 3) << r.Describe();
    EXPECT_NE(r.err.find("is not available on this system"), std::string::npos) << r.err;
    EXPECT_TRUE(QDir(Path()).entryList({"movie*"}).isEmpty())
        << QDir(Path()).entryList().join(' ').toStdString();
  }
  const Result list = Run({"--list-codecs", "quicktime"}, options_);
  EXPECT_EQ(list.status, 0) << list.Describe();
  EXPECT_EQ(list.out, "QuickTime Movie:\n  (not available)\n");
  // The check says why, as an error, and the status tells scripts.
  const std::string missing = "reelwright: error: Apple QuickTime is not available (" +
                              Path("tree/bin/libQuickTime.so").toStdString() +
                              " cannot be loaded or started): QuickTime movies cannot be made\n";
  for (const QString& option : {QString("--check-quicktime"), QString("/checkquicktime")}) {
    const Result r = Run({option}, options_);
    EXPECT_EQ(r.status, 3) << r.Describe();
    EXPECT_EQ(r.err, missing);
    EXPECT_EQ(r.out, "");
  }
  // Other formats still record.
  const Result avi =
      Run({"--record", "built-in:Orbits", "--frames", "2", "--size", "64x48", "--output", Path("other.avi")},
          options_);
  EXPECT_EQ(avi.status, 0) << avi.Describe();
  EXPECT_EQ(ProbeMovie(Path("other.avi")).frames, 2);
}

}  // namespace
}  // namespace e2e
