// The program's promise, checked from outside: frame n of a movie shows the scene at
// exactly start + n / rate, the same in every run. The same scene recorded twice
// decodes to the same frames, an exported image at time t is frame t x rate of a
// recording, and the time origin places looping and one-shot sensors as a browser
// would at a fixed instant.
#include "e2e.h"

#include <QDirIterator>
#include <QImage>

namespace e2e {
namespace {

// Every decoded frame's checksum, in order.
QStringList FrameSums(const QString& movie) {
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-i", movie, "-f", "framemd5", "-"});
  QStringList sums;
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return sums;
  for (const QByteArray& line : ffmpeg.readAllStandardOutput().split('\n')) {
    if (line.isEmpty() || line.startsWith('#')) continue;
    sums << QString::fromUtf8(line.split(',').last()).trimmed();
  }
  return sums;
}

// Frame `index` of the movie, decoded to RGB.
QImage MovieFrame(const QString& movie, int index, const QString& png) {
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg",
               {"-nostdin", "-v", "error", "-y", "-i", movie, "-vf", QString("select=eq(n\\,%1)").arg(index),
                "-frames:v", "1", "-pix_fmt", "rgb24", png});
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return {};
  return QImage(png).convertToFormat(QImage::Format_RGB888);
}

// Pixels that differ between two images of one size (all of them when the sizes differ).
int DifferingPixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return a.width() * a.height() + 1;
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
  return n;
}

QString Shared(const char* path) { return QString(REELWRIGHT_SHARED_DIR) + "/scenes/" + path; }

class Reproducible : public ProgramTest {
 protected:
  // A red 8 x 8 PNG beside the scenes, for a texture that arrives through the loader.
  void WriteTexture() {
    QImage red(8, 8, QImage::Format_RGB888);
    red.fill(QColor(255, 0, 0));
    ASSERT_TRUE(red.save(Path("red.png")));
  }
  // A textured box that turns: its texture is fetched after the scene has loaded.
  QString TexturedScene() {
    WriteTexture();
    const QString path = Path("textured.wrl");
    WriteBytes(
        path,
        "#VRML V2.0 utf8\n"
        "Viewpoint { position 0 0 4 }\n"
        "DEF Spin Transform { children Shape {\n"
        "  appearance Appearance { texture ImageTexture { url \"red.png\" } }\n"
        "  geometry Box { size 1.5 1.5 1.5 } } }\n"
        "DEF Clock TimeSensor { loop TRUE cycleInterval 5 }\n"
        "DEF Turn OrientationInterpolator { key [0 0.5 1] keyValue [0 1 0 0, 0 1 0 3.1416, 0 1 0 6.2832] }\n"
        "ROUTE Clock.fraction_changed TO Turn.set_fraction\n"
        "ROUTE Turn.value_changed TO Spin.set_rotation\n");
    return path;
  }
  // A script that moves and colours a box from Math.random and Date on every frame.
  QString ScriptedScene() {
    const QString path = Path("scripted.wrl");
    WriteBytes(
        path,
        "#VRML V2.0 utf8\n"
        "Viewpoint { position 0 0 6 }\n"
        "DEF Mover Transform { children Shape {\n"
        "  appearance Appearance { material DEF Paint Material { } }\n"
        "  geometry Box { } } }\n"
        "DEF Clock TimeSensor { loop TRUE cycleInterval 1 }\n"
        "DEF Dice Script {\n"
        "  eventIn SFTime tick eventOut SFColor color eventOut SFVec3f place\n"
        "  url \"javascript:\n"
        "    function tick(t) {\n"
        "      var d = new Date();\n"
        "      color = new SFColor(Math.random(), d.getMilliseconds() / 1000, (d.getSeconds() % 10) / 10);\n"
        "      place = new SFVec3f(Math.random() * 2 - 1, Math.random() * 2 - 1, 0);\n"
        "    }\" }\n"
        "ROUTE Clock.time TO Dice.tick\n"
        "ROUTE Dice.color TO Paint.set_diffuseColor\n"
        "ROUTE Dice.place TO Mover.set_translation\n");
    return path;
  }
  // The scenes of the promise: ours, a texture through the loader, a script, and a
  // textured scene by others (when the shared scenes are there).
  QStringList Scenes() {
    QStringList scenes = {"welcome", "built-in:Carousel", "built-in:Waves", TexturedScene(), ScriptedScene()};
    if (SharedScenesPresent()) scenes << Shared("openvrml/models/orbit3.wrl");
    return scenes;
  }
};

TEST_F(Reproducible, ExportingTheSameTimeTwiceGivesTheSameFile) {
  for (const QString& scene : Scenes()) {
    SCOPED_TRACE(scene.toStdString());
    QByteArray first;
    for (int run = 0; run < 2; ++run) {
      const QString image = Path(QString("export%1.png").arg(run));
      const Result r = Run({"--export", scene, "--time", "2", "--size", "96x72", "--output", image});
      ASSERT_EQ(r.status, 0) << r.Describe();
      const QByteArray bytes = ReadBytes(image);
      ASSERT_FALSE(bytes.isEmpty());
      if (run == 0) first = bytes;
      else EXPECT_TRUE(bytes == first) << "the two exports differ";
    }
  }
}

TEST_F(Reproducible, RecordingTheSameSceneTwiceGivesTheSameFrames) {
  for (const QString& scene : Scenes()) {
    SCOPED_TRACE(scene.toStdString());
    QStringList first;
    for (int run = 0; run < 2; ++run) {
      const QString movie = Path(QString("run%1.avi").arg(run));
      const Result r = Run({"--record", scene, "--codec", "FFV1", "--frames", "12", "--fps", "6", "--size",
                            "96x72", "--output", movie});
      ASSERT_EQ(r.status, 0) << r.Describe();
      const QStringList sums = FrameSums(movie);
      ASSERT_EQ(sums.size(), 12);
      if (run == 0) first = sums;
      else EXPECT_EQ(sums, first);
    }
  }
  // An image sequence of PNG files, the same way.
  QStringList first;
  for (int run = 0; run < 2; ++run) {
    const QString folder = Path(QString("seq%1").arg(run));
    QDir().mkpath(folder);
    const Result r = Run({"--record", "built-in:Orbits", "--format", "images", "--codec", "PNG", "--frames",
                          "5", "--size", "64x48", "--output", folder});
    ASSERT_EQ(r.status, 0) << r.Describe();
    QStringList images;
    QDirIterator it(folder, {"*.png"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) images << it.next();
    images.sort();
    ASSERT_EQ(images.size(), 5);
    QStringList pictures;
    for (const QString& image : images) {
      const QImage picture = QImage(image).convertToFormat(QImage::Format_RGB888);
      pictures << QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(picture.constBits()),
                                                 static_cast<int>(picture.sizeInBytes()))
                                          .toBase64());
    }
    if (run == 0) first = pictures;
    else EXPECT_TRUE(pictures == first) << "the two sequences differ";
  }
}

TEST_F(Reproducible, AnExportAtTimeTIsFrameTTimesTheRateOfARecording) {
  constexpr int kRate = 8;
  for (const QString& scene : Scenes()) {
    SCOPED_TRACE(scene.toStdString());
    const QString movie = Path("movie.avi");
    const Result r = Run({"--record", scene, "--codec", "FFV1", "--frames", "17", "--fps",
                          QString::number(kRate), "--size", "96x72", "--output", movie});
    ASSERT_EQ(r.status, 0) << r.Describe();
    for (const double t : {0.0, 0.5, 2.0}) {
      SCOPED_TRACE(t);
      const QString image = Path("at.png");
      const Result e = Run({"--export", scene, "--time", QString::number(t), "--fps", QString::number(kRate),
                            "--size", "96x72", "--output", image});
      ASSERT_EQ(e.status, 0) << e.Describe();
      const QImage exported = QImage(image).convertToFormat(QImage::Format_RGB888);
      const QImage frame = MovieFrame(movie, static_cast<int>(t * kRate), Path("frame.png"));
      ASSERT_FALSE(frame.isNull());
      EXPECT_EQ(DifferingPixels(exported, frame), 0);
    }
  }
}

// The column of the moving box's middle in an export (the box scene moves a white box
// from x = -3 to 3 over a 4 s loop that starts at 0).
double BoxMiddle(const QImage& image) {
  double sum = 0;
  int count = 0;
  const int y = image.height() / 2;
  for (int x = 0; x < image.width(); ++x)
    if (qGray(image.pixel(x, y)) > 128) {
      sum += x;
      ++count;
    }
  return count ? sum / count : -1;
}

TEST_F(Reproducible, TheOriginStartsLoopsAtFractionZeroAndLeavesOneShotSensorsWaiting) {
  const QString scene = SceneFile();
  auto exportAt = [&](const QStringList& extra) {
    const QString image = Path("origin.png");
    QStringList args = {"--export", scene, "--time", "0", "--size", "120x40", "--output", image};
    args << extra;
    const Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.Describe();
    return QImage(image).convertToFormat(QImage::Format_RGB888);
  };
  // Default origin, 2000-01-01: frame 0 shows the loop at fraction 0, as an origin of
  // 0 (the loop's own start) does: the left end, left of the middle.
  const double atDefault = BoxMiddle(exportAt({}));
  EXPECT_GT(atDefault, 0);
  EXPECT_NEAR(BoxMiddle(exportAt({"--epoch", "0"})), atDefault, 0.01);
  // One and two seconds later in the day the loop is a quarter and half on; three
  // quarters are as far right as a quarter is left.
  const double atOne = BoxMiddle(exportAt({"--epoch", "946684801"}));
  const double atTwo = BoxMiddle(exportAt({"--epoch", "946684802"}));
  const double atThree = BoxMiddle(exportAt({"--epoch", "946684803"}));
  EXPECT_GT(atOne, atDefault + 4);
  EXPECT_GT(atTwo, atOne + 4);
  EXPECT_NEAR(atTwo, 60, 2);
  EXPECT_NEAR(atThree - atTwo, atTwo - atOne, 1.5);

  // A sensor that waits for its event (startTime 0, loop FALSE) is long over at load:
  // the box keeps its first colour, blue, until the scene starts the sensor.
  const QString waiting = Path("waiting.wrl");
  WriteBytes(waiting,
             "#VRML V2.0 utf8\n"
             "Viewpoint { position 0 0 4 }\n"
             "Shape { appearance Appearance { material DEF Paint Material { diffuseColor 0 0 1 emissiveColor "
             "0 0 1 } }\n"
             "  geometry Box { size 3 3 3 } }\n"
             "DEF Once TimeSensor { cycleInterval 10 }\n"
             "DEF Fade ColorInterpolator { key [0 1] keyValue [1 0 0, 1 0 0] }\n"
             "ROUTE Once.fraction_changed TO Fade.set_fraction\n"
             "ROUTE Fade.value_changed TO Paint.set_emissiveColor\n");
  for (const char* t : {"0", "3"}) {
    SCOPED_TRACE(t);
    const QString image = Path("waiting.png");
    const Result r = Run({"--export", waiting, "--time", t, "--size", "40x40", "--output", image});
    ASSERT_EQ(r.status, 0) << r.Describe();
    const QColor middle = QImage(image).pixelColor(20, 20);
    EXPECT_GT(middle.blue(), 200);
    EXPECT_LT(middle.red(), 50);
  }
}

// Text looks the same whatever fonts the machine has: here fontconfig knows one
// stranger font only, and would pick it for every family.
TEST_F(Reproducible, TextIsTheSameWhateverOtherFontsTheMachineHas) {
  const QString scene = Path("text.wrl");
  WriteBytes(scene,
             "#VRML V2.0 utf8\n"
             "Viewpoint { position 0 0 8 }\n"
             "Shape { appearance Appearance { material Material { emissiveColor 1 1 1 } }\n"
             "  geometry Text { string [ \"Typewriter 0123\" ]\n"
             "                  fontStyle FontStyle { family \"TYPEWRITER\" justify \"MIDDLE\" } } }\n"
             "Transform { translation 0 -1.5 0 children Shape {\n"
             "  appearance Appearance { material Material { emissiveColor 1 1 0 } }\n"
             "  geometry Text { string [ \"Serif italic\" ]\n"
             "                  fontStyle FontStyle { family \"SERIF\" style \"ITALIC\" justify \"MIDDLE\" } "
             "} } }\n");
  QDir().mkpath(Path("fonts"));
  const QString stranger = "/usr/share/fonts/truetype/dejavu/DejaVuSerifCondensed-BoldItalic.ttf";
  ASSERT_TRUE(QFile::link(stranger, Path("fonts/stranger.ttf")));
  WriteBytes(Path("fonts.conf"), ("<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" + Path("fonts") +
                                  "</dir>\n  <cachedir>" + Path("fccache") + "</cachedir>\n</fontconfig>\n")
                                     .toUtf8());
  QStringList sums[2];
  for (int run = 0; run < 2; ++run) {
    RunOptions options;
    if (run == 1) options.extraEnv.insert("FONTCONFIG_FILE", Path("fonts.conf"));
    const QString movie = Path(QString("text%1.avi").arg(run));
    const Result r =
        Run({"--record", scene, "--codec", "FFV1", "--frames", "2", "--size", "160x80", "--output", movie},
            options);
    ASSERT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.err.find("font"), std::string::npos) << r.err;  // no stand-in was needed
    sums[run] = FrameSums(movie);
    ASSERT_EQ(sums[run].size(), 2);
  }
  EXPECT_EQ(sums[1], sums[0]);
}

TEST_F(Reproducible, AnOriginThatIsNoTimeIsRefusedWithAClearMessage) {
  const QString scene = SceneFile();
  const QString image = Path("stored.png");
  // On the command line: a bad option, nothing written.
  const Result bad =
      Run({"--export", scene, "--time", "0", "--size", "120x40", "--epoch", "-5", "--output", image});
  EXPECT_EQ(bad.status, 2) << bad.Describe();
  EXPECT_NE(bad.err.find("--epoch"), std::string::npos) << bad.err;
  EXPECT_FALSE(QFileInfo::exists(image));

  // In the settings (edited by hand): told, and the default origin takes its place.
  const Result fine = Run({"--export", scene, "--time", "0", "--size", "120x40", "--output", image});
  ASSERT_EQ(fine.status, 0) << fine.Describe();
  const QByteArray expected = ReadBytes(image);
  QFile::remove(image);
  ASSERT_TRUE(QDir().mkpath(SettingsFolder()));
  ASSERT_TRUE(
      WriteBytes(SettingsFolder() + "/user.hive",
                 "REGHIVE 1\n[SOFTWARE\\Marrowline\\Reelwright]\n\"TimeOrigin\"=sz:\"-86400\"\nEND\n"));
  const Result stored = Run({"--export", scene, "--time", "0", "--size", "120x40", "--output", image});
  ASSERT_EQ(stored.status, 0) << stored.Describe();
  EXPECT_NE(stored.err.find("warning: "), std::string::npos) << stored.err;
  EXPECT_NE(stored.err.find("\"-86400\""), std::string::npos) << stored.err;
  EXPECT_NE(stored.err.find("946684800"), std::string::npos) << stored.err;
  EXPECT_TRUE(ReadBytes(image) == expected);
}

}  // namespace
}  // namespace e2e
