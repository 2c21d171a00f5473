// Recordings as a user makes them: the built-in scenes, every AVI compressor the
// program lists, and Ctrl-C in the middle of a movie or an image sequence.
#include "e2e.h"

#include <QImage>
#include <QRegularExpression>
#include <QThread>

namespace e2e {
namespace {

class Recording : public ProgramTest {};

TEST_F(Recording, BuiltInScenesGiveTheAskedFramesSizeAndRate) {
  for (const char* scene : {"built-in:Blue Sky", "built-in:Orbits", "built-in:Waves", "built-in:Carousel", "welcome"}) {
    SCOPED_TRACE(scene);
    const QString movie = Path("builtin.avi");
    QFile::remove(movie);
    const Result r = Run({"--record", scene, "--frames", "6", "--fps", "12", "--size", "96x64", "--output", movie});
    ASSERT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(QString::fromStdString(r.out).trimmed(), movie);
    const Probe p = ProbeMovie(movie);
    ASSERT_TRUE(p.ok) << p.errors.toStdString();
    EXPECT_EQ(p.frames, 6);
    EXPECT_EQ(p.width, 96);
    EXPECT_EQ(p.height, 64);
    EXPECT_EQ(p.rate, "12/1");
    EXPECT_TRUE(p.errors.isEmpty()) << p.errors.toStdString();
    // Animated scenes: the frames are not all one picture.
    EXPECT_GT(DistinctFrames(movie), 1);
  }
}

// Every compressor --list-codecs offers for AVI writes a movie FFmpeg reads back whole.
TEST_F(Recording, EveryListedAviCompressorWritesAReadableMovie) {
  const Result list = Run({"--list-codecs", "avi"});
  ASSERT_EQ(list.status, 0) << list.Describe();
  QStringList codecs;
  static const QRegularExpression entry("^\\s+(\\S.*?)\\s{2,}depths ");
  for (const QString& line : QString::fromStdString(list.out).split('\n')) {
    const auto m = entry.match(line);
    if (m.hasMatch()) codecs << m.captured(1);
  }
  ASSERT_GE(codecs.size(), 2) << list.out;
  for (const QString& codec : codecs) {
    SCOPED_TRACE(codec.toStdString());
    const QString movie = Path("codec.avi");
    QFile::remove(movie);
    const Result r = Run({"--record", SceneFile(), "--frames", "4", "--fps", "10", "--size", "96x64", "--codec", codec,
                          "--output", movie});
    ASSERT_EQ(r.status, 0) << r.Describe();
    const Probe p = ProbeMovie(movie);
    EXPECT_EQ(p.frames, 4) << p.errors.toStdString();
    EXPECT_EQ(p.width, 96);
    EXPECT_EQ(p.height, 64);
    QString complaints;
    EXPECT_TRUE(DecodesCleanly(movie, &complaints)) << complaints.toStdString();
  }
}

// Ctrl-C (and a batch system's SIGTERM, or a terminal that goes away) ends the run
// with 130 and a finished movie.
TEST_F(Recording, InterruptLeavesAMovieWithEveryFrameWritten) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const char* name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
    SCOPED_TRACE(name);
    const QString movie = Path("interrupted.avi");
    QFile::remove(movie);
    QProcess p;
    Start(p, {"--record", "built-in:Waves", "--frames", "32000", "--size", "96x64", "--codec", "Motion JPEG", "--output",
              movie});
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < 200 && QFileInfo(movie).size() < 100000; ++i) p.waitForFinished(50);
    ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(p.processId()), sig);
    const Result r = Finish(p, 30000);
    ASSERT_EQ(r.status, 130) << r.Describe();
    EXPECT_NE(r.err.find("reelwright:"), std::string::npos) << r.err;
    if (sig != SIGINT) {
      EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    }
    const Probe probe = ProbeMovie(movie);
    EXPECT_GT(probe.frames, 0) << probe.errors.toStdString();
    EXPECT_LT(probe.frames, 32000);
    EXPECT_TRUE(probe.errors.isEmpty()) << probe.errors.toStdString();
    QString complaints;
    EXPECT_TRUE(DecodesCleanly(movie, &complaints)) << complaints.toStdString();
  }
}

TEST_F(Recording, InterruptLeavesOnlyWholeImagesInTheSequence) {
  QProcess p;
  Start(p, {"--record", "built-in:Orbits", "--frames", "32000", "--size", "96x64", "--format", "images", "--codec", "PNG",
            "--output", Path("frames")});
  ASSERT_FALSE(HasFatalFailure());
  // The sequence's own folder inside the output folder, once it is there.
  auto written = [this] {
    const QStringList folders = QDir(Path("frames")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return folders.size() == 1 ? Path("frames/" + folders[0]) : QString();
  };
  auto count = [&written] { return written().isEmpty() ? 0 : QDir(written()).entryList(QDir::Files).size(); };
  for (int i = 0; i < 200 && count() < 10; ++i) p.waitForFinished(50);
  ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  const Result r = Finish(p, 30000);
  ASSERT_EQ(r.status, 130) << r.Describe();
  ASSERT_FALSE(written().isEmpty());
  const QDir sequence(written());
  EXPECT_EQ(QString::fromStdString(r.out).trimmed(), sequence.absolutePath());
  const QStringList files = sequence.entryList(QDir::Files, QDir::Name);
  ASSERT_GE(files.size(), 10);
  for (int n = 0; n < files.size(); ++n) {
    // Numbered from 0 without gaps, each one a whole picture of the movie's size.
    EXPECT_EQ(files[n], QString("%1.png").arg(n, 6, 10, QChar('0')));
    const QImage image(sequence.filePath(files[n]));
    EXPECT_EQ(image.size(), QSize(96, 64)) << files[n].toStdString();
  }
}

}  // namespace
}  // namespace e2e
