// A movie recorded in frame ranges (--range), by separate processes as a render farm
// would, and joined (--join): the same frames as one whole recording, and parts that
// do not make one movie refused by name.
#include "e2e.h"

#include <QDir>
#include <QProcess>

namespace e2e {
namespace {

// A scene whose frames depend on its whole history: a script counts the time events
// it was sent and draws random numbers, so a range that reached its first frame by a
// different path would show it.
QByteArray ScriptedScene() {
  return "#VRML V2.0 utf8\n"
         "DEF Mover Transform { children Shape {\n"
         "  appearance Appearance { material Material { diffuseColor 1 0.3 0 } }\n"
         "  geometry Sphere { radius 0.6 } } }\n"
         "DEF Clock TimeSensor { loop TRUE cycleInterval 1 }\n"
         "DEF Walk Script {\n"
         "  eventIn SFTime tick\n"
         "  eventOut SFVec3f position\n"
         "  field SFInt32 count 0\n"
         "  url \"javascript: function tick(t) { count = count + 1;\n"
         "    position = new SFVec3f((count % 20) * 0.3 - 3, Math.random() * 2 - 1, 0); }\"\n"
         "}\n"
         "ROUTE Clock.time TO Walk.tick\n"
         "ROUTE Walk.position TO Mover.set_translation\n";
}

class Ranges : public ProgramTest {
protected:
  QStringList Movie(const QString& scene) const {
    return {"--record", scene, "--frames", "50", "--fps", "12", "--size", "96x64"};
  }
};

TEST_F(Ranges, PartsJoinIntoTheSameFramesAsOneRecording) {
  ASSERT_TRUE(WriteBytes(Path("script.wrl"), ScriptedScene()));
  struct Case {
    QString scene;
    QString extension;
    QString codec;  // lossless, so that the frames compare exactly
  };
  for (const Case& c : {Case{SceneFile(), ".avi", "FFV1"}, Case{Path("script.wrl"), ".avi", "FFV1"},
                        Case{SceneFile(), ".mkv", "FFV1"}, Case{SceneFile(), ".mov", "PNG"}}) {
    SCOPED_TRACE((c.scene + " " + c.extension).toStdString());
    const QString& scene = c.scene;
    const QStringList movie = Movie(scene) + QStringList{"--codec", c.codec};
    const Result whole = Run(movie + QStringList{"--output", Path("whole" + c.extension)});
    ASSERT_EQ(whole.status, 0) << whole.Describe();
    QStringList parts;
    for (const char* range : {"35-49", "0-19", "20-34"}) {
      const QString part = Path(QString("part-%1").arg(range) + c.extension);
      const Result r = Run(movie + QStringList{"--range", range, "--output", part});
      ASSERT_EQ(r.status, 0) << range << r.Describe();
      parts << part;
    }
    const QString joinedMovie = Path("joined" + c.extension);
    const Result joined = Run(QStringList{"--join"} + parts + QStringList{"--output", joinedMovie});
    ASSERT_EQ(joined.status, 0) << joined.Describe();
    EXPECT_NE(joined.out.find("joined 3 parts, 50 frames"), std::string::npos) << joined.out;
    const Probe probe = ProbeMovie(joinedMovie);
    EXPECT_EQ(probe.frames, 50);
    EXPECT_EQ(probe.rate, "12/1");
    const QStringList expected = FrameSums(Path("whole" + c.extension));
    ASSERT_EQ(expected.size(), 50);
    EXPECT_GT(DistinctFrames(Path("whole" + c.extension)), 10);  // the scene moves
    const QStringList joinedSums = FrameSums(joinedMovie);
    ASSERT_EQ(joinedSums.size(), expected.size());
    for (qsizetype n = 0; n < expected.size(); ++n)
      EXPECT_TRUE(joinedSums[n] == expected[n]) << "frame " << n << " differs";
  }
}

// Parts coded with frames decoded ahead of their showing (H.264 in MP4): the joined
// movie starts showing at 0 and lasts its frames, as one recording does, and keeps its
// index before the media so a browser plays it at once.
TEST_F(Ranges, AJoinedMp4StartsAtZeroWithItsIndexFirst) {
  const QStringList movie = Movie(SceneFile()) + QStringList{"--codec", "H.264"};
  QStringList parts;
  for (const char* range : {"0-19", "20-34", "35-49"}) {
    const QString part = Path(QString("part-%1.mp4").arg(range));
    const Result r = Run(movie + QStringList{"--range", range, "--output", part});
    ASSERT_EQ(r.status, 0) << range << r.Describe();
    parts << part;
  }
  const QString joined = Path("joined.mp4");
  const Result r = Run(QStringList{"--join"} + parts + QStringList{"--output", joined});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_TRUE(r.err.empty()) << r.err;
  EXPECT_EQ(ProbeMovie(joined).frames, 50);
  QProcess ffprobe;
  ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=start_time,duration", "-of", "csv=p=0", joined});
  ASSERT_TRUE(ffprobe.waitForFinished(60000));
  const QStringList times = QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed().split(',');
  ASSERT_EQ(times.size(), 2) << times.join(',').toStdString();
  EXPECT_DOUBLE_EQ(times[0].toDouble(), 0.0);
  EXPECT_NEAR(times[1].toDouble(), 50.0 / 12, 1e-3);
  const QByteArray bytes = ReadBytes(joined);
  ASSERT_GE(bytes.indexOf("mdat"), 0);
  EXPECT_LT(bytes.indexOf("moov"), bytes.indexOf("mdat"));
}

TEST_F(Ranges, ImageSequenceRangesFillOneFolderUnderTheirFrameNumbers) {
  ASSERT_TRUE(WriteBytes(Path("script.wrl"), ScriptedScene()));
  const QStringList movie = Movie(Path("script.wrl")) + QStringList{"--format", "images", "--codec", "PNG"};
  ASSERT_EQ(Run(movie + QStringList{"--output", Path("whole")}).status, 0);
  const QStringList made = QDir(Path("whole")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(made.size(), 1);
  const QString wholeFolder = Path("whole/" + made.first());
  for (const char* range : {"1/3", "0/3", "2/3"}) {
    const Result r = Run(movie + QStringList{"--range", range, "--output", Path("farm")});
    ASSERT_EQ(r.status, 0) << range << r.Describe();
  }
  const QStringList images = QDir(Path("farm")).entryList(QDir::Files, QDir::Name);
  ASSERT_EQ(images.size(), 50);
  EXPECT_EQ(images.first(), "000000.png");
  EXPECT_EQ(images.last(), "000049.png");
  for (const QString& image : images)
    EXPECT_TRUE(ReadBytes(Path("farm/" + image)) == ReadBytes(wholeFolder + "/" + image)) << image.toStdString();
}

TEST_F(Ranges, PartsThatDoNotMakeOneMovieAreRefusedByName) {
  ASSERT_TRUE(WriteBytes(Path("script.wrl"), ScriptedScene()));
  const QStringList movie = Movie(SceneFile()) + QStringList{"--codec", "FFV1"};
  auto record = [&](const QStringList& options, const QString& name) {
    const Result r = Run(options + QStringList{"--output", Path(name)});
    EXPECT_EQ(r.status, 0) << name.toStdString() << r.Describe();
    return Path(name);
  };
  const QString a = record(movie + QStringList{"--range", "0-19"}, "a.avi");
  const QString b = record(movie + QStringList{"--range", "20-34"}, "b.avi");
  const QString c = record(movie + QStringList{"--range", "35-49"}, "c.avi");
  const QString overlapping = record(movie + QStringList{"--range", "15-34"}, "overlap.avi");
  const QString other = record(Movie(Path("script.wrl")) + QStringList{"--codec", "FFV1", "--range", "20-34"}, "other.avi");
  const QString whole = record(movie, "whole.avi");
  // A part whose task was killed: its last frames never reached the file.
  QByteArray cut = ReadBytes(b);
  cut.chop(cut.size() / 3);
  ASSERT_TRUE(WriteBytes(Path("cut.avi"), cut));

  struct Case {
    const char* what;
    QStringList parts;
    const char* message;
  };
  const Case cases[] = {
      {"a missing part", {a, c}, "frames 20 to 34 are missing"},
      {"a missing end", {a, b}, "frames 35 to 49 are missing"},
      {"doubled frames", {a, overlapping, c}, "both hold frames 15 to 19"},
      {"another movie", {a, other, c}, "is a part of another movie"},
      {"a whole movie", {a, whole, c}, "is not a part of a movie recorded with --range"},
      {"a part cut short", {a, Path("cut.avi"), c}, "cut.avi"},
      {"a part that is no movie", {a, Path("script.wrl"), c}, "script.wrl"},
      {"a part that is not there", {a, Path("gone.avi"), c}, "gone.avi"},
  };
  ASSERT_TRUE(WriteBytes(Path("joined.avi"), "an older movie"));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Result r = Run(QStringList{"--join"} + k.parts + QStringList{"--output", Path("joined.avi")});
    EXPECT_EQ(r.status, 2) << r.Describe();
    EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    // The movie that was there stays as it was, and nothing half-written is left.
    EXPECT_TRUE(ReadBytes(Path("joined.avi")) == "an older movie");
    EXPECT_TRUE(QDir(Path()).entryList({".joining-*"}, QDir::Files | QDir::Hidden).isEmpty());
  }
  // Another container than the parts'.
  const Result mp4 = Run({"--join", a, b, c, "--output", Path("joined.mkv")});
  EXPECT_EQ(mp4.status, 2) << mp4.Describe();
  EXPECT_NE(mp4.err.find("extension .avi"), std::string::npos) << mp4.err;
  // A range outside the movie is a bad option before anything is recorded.
  const Result outside = Run(movie + QStringList{"--range", "40-50", "--output", Path("outside.avi")});
  EXPECT_EQ(outside.status, 2) << outside.Describe();
  EXPECT_NE(outside.err.find("numbered 0 to 49"), std::string::npos) << outside.err;
  EXPECT_FALSE(QFileInfo::exists(Path("outside.avi")));
}

}  // namespace
}  // namespace e2e
