// The command line as a new user meets it: each trap of a first try gives a message
// that says what is wrong and what would be right, with an exit status a script can
// act on; fatal errors read "error:", and a run without a length or a codec says
// what it chose instead of writing one uncompressed frame.
#include "e2e.h"

#include <QImage>

namespace {

using namespace e2e;

class CommandLine : public ProgramTest {
protected:
  // Settings of the application key, as the desktop would have stored them.
  void StoreSettings(const QByteArray& values) {
    ASSERT_TRUE(QDir().mkpath(SettingsFolder()));
    ASSERT_TRUE(WriteBytes(SettingsFolder() + "/user.hive",
                           "REGHIVE 1\n[SOFTWARE\\Marrowline\\Reelwright]\n" + values + "END\n"));
  }

  static QString CodecOf(const QString& movie) {
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of",
                              "csv=p=0", movie});
    ffprobe.waitForFinished(60000);
    return QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed();
  }
};

TEST_F(CommandLine, EachTrapSaysWhatIsWrongAndWhatWouldBeRight) {
  ASSERT_TRUE(QDir().mkpath(Path("a folder.wrl")));
  struct Case {
    QStringList args;
    int status;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {{"scene.wrl"}, 2, {"no display", "use --record scene.wrl"}},
      {{"--record", "--frames", "5"}, 2, {"--record needs a value: a scene"}},
      {{"--record", "built-in:Orbits", "--watermark-pos", "3,4"}, 2, {"--watermark-pos needs --watermark FILE"}},
      {{"--record", "built-in:Orbits", "--frames", "2", "--codec", "H.264", "--output", Path("c.avi")},
       2,
       {"no codec named H.264 in AVI Movie", "its codecs are: ", "H.264 (x264)", "Motion JPEG"}},
      {{"--record", Path("missing.wrl"), "--frames", "2"}, 1, {"cannot be read: there is no such file"}},
      {{"--record", Path("a folder.wrl"), "--frames", "2"}, 1, {"cannot be read: it is a folder"}},
      {{"--record", "built-in:Orbits", "--seconds", "0.01", "--output", Path("s.avi")},
       2,
       {"--seconds 0.01 is shorter than one frame at 20 frames per second"}},
      {{"--record", "built-in:Orbits", "--frames", "2", "--viewpoint", "Nowhere", "--output", Path("v.avi")},
       2,
       {"no viewpoint described as \"Nowhere\"", "its viewpoints are: \"Orbits\""}},
      {{"--record", "built-in:Orbits", "--frames", "2", "--fps", "60", "--output", Path("fast.gif")},
       2,
       {"GIF plays at most 50 frames per second, and --fps 60 asks for more: use --fps 50 or fewer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.Describe();
    for (const std::string& text : c.said) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    // Whatever stops a run is an error, not a warning.
    EXPECT_NE(r.err.find("reelwright: error: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("warning:"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_TRUE(QDir(Path()).entryList({"*.avi", "*.gif"}, QDir::Files).isEmpty());
}

TEST_F(CommandLine, ACodecThatRefusesTheSizeSaysWhichSizesItTakesBeforeAnyFile) {
  struct Case {
    QString codec, size;
    std::string says;
  };
  const Case cases[] = {
      {"H.264 (x264)", "97x61", "multiples of 2, and 97x61 is not: use --size 96x60 or 98x62"},
      {"MPEG-4 Part 2", "64x49", "multiples of 2, and 64x49 is not: use --size 64x48 or 64x50"},
      {"Microsoft Video 1", "65x48", "and 65x48 is not: use --size 64x48 or"},
      // Odd both ways: the sizes offered are multiples of 4, both of which this codec takes.
      {"Microsoft Video 1", "65x49", "multiples of 4, and 65x49 is not: use --size 64x48 or 68x52"},
      {"Cinepak", "97x61", "multiples of 4, and 97x61 is not: use --size 96x60 or 100x64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codec.toStdString());
    const QString movie = Path("odd.avi");
    const Result r = Run({"--record", "built-in:Orbits", "--frames", "2", "--size", c.size, "--codec", c.codec,
                          "--output", movie});
    EXPECT_EQ(r.status, 3) << r.Describe();
    EXPECT_NE(r.err.find("reelwright: error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.codec.toStdString() + " takes only frame sizes"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("warning:"), std::string::npos) << r.err;
    EXPECT_FALSE(QFileInfo::exists(movie));
  }
}

TEST_F(CommandLine, WithoutALengthOrACodecTheRunSaysWhatItChose) {
  const QString movie = Path("default.avi");
  const Result r = Run({"--record", "built-in:Orbits", "--size", "64x48", "--output", movie});
  ASSERT_EQ(r.status, 0) << r.Describe();
  // Five seconds at the stored 20 frames per second, with a codec players read.
  EXPECT_EQ(ProbeMovie(movie).frames, 100);
  EXPECT_EQ(CodecOf(movie), "mpeg4");
  EXPECT_NE(r.err.find("recording 5 seconds (100 frames at 20 frames per second), the command line's default"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("recording with MPEG-4 Part 2"), std::string::npos) << r.err;
}

TEST_F(CommandLine, TheStoredDefaultLengthAndCodecChoiceAreHonoured) {
  StoreSettings("\"CommandLineSeconds\"=dword:00000002\n"
                "[SOFTWARE\\Marrowline\\Reelwright\\AVI Movie]\n\"Compression\"=sz:\"Motion JPEG\"\n");
  const QString movie = Path("stored.avi");
  const Result r = Run({"--record", "built-in:Orbits", "--size", "64x48", "--output", movie});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(ProbeMovie(movie).frames, 40);
  EXPECT_EQ(CodecOf(movie), "mjpeg");
  EXPECT_NE(r.err.find("recording 2 seconds (40 frames"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("recording with"), std::string::npos) << r.err;
  // A length given is the length, and nothing is said about defaults.
  const Result given = Run({"--record", "built-in:Orbits", "--seconds", "1.5", "--fps", "25", "--size", "64x48",
                            "--output", movie});
  ASSERT_EQ(given.status, 0) << given.Describe();
  EXPECT_EQ(ProbeMovie(movie).frames, 38);
  EXPECT_EQ(given.err.find("default"), std::string::npos) << given.err;
}

}  // namespace

namespace {

using namespace e2e;

class Camera : public ProgramTest {
protected:
  QImage Export(const QByteArray& scene, const QStringList& options) {
    const QString file = Path("camera.wrl"), image = Path("camera.png");
    QFile::remove(image);
    EXPECT_TRUE(WriteBytes(file, scene));
    const Result r = Run(QStringList{"--export", file, "--time", "0", "--size", "160x120", "--output", image} + options);
    EXPECT_EQ(r.status, 0) << r.Describe();
    return QImage(image);
  }
  // The share of the frame the scene's shapes cover (anything brighter than the black
  // background).
  static double Covered(const QImage& frame) {
    int lit = 0;
    for (int y = 0; y < frame.height(); ++y)
      for (int x = 0; x < frame.width(); ++x) lit += qGray(frame.pixel(x, y)) > 20;
    return frame.isNull() ? 0 : double(lit) / (frame.width() * frame.height());
  }
};

TEST_F(Camera, FitFillsTheFrameWithASceneThatHasNoViewpoint) {
  // A small box off in a corner, far from the standard's default camera at 0 0 10.
  const QByteArray scene = "#VRML V2.0 utf8\n"
                           "Transform { translation 30 20 -80 children Shape {\n"
                           "  appearance Appearance { material Material { emissiveColor 1 1 1 } }\n"
                           "  geometry Box { size 4 4 4 } } }\n";
  const double unframed = Covered(Export(scene, {}));
  const double fitted = Covered(Export(scene, {"--fit"}));
  EXPECT_LT(unframed, 0.02);
  EXPECT_GT(fitted, 0.15) << "unframed " << unframed;
}

TEST_F(Camera, ViewpointBindsTheOneWithThatDescription) {
  const QByteArray scene = "#VRML V2.0 utf8\n"
                           "Viewpoint { position -20 0 6 description \"Red corner\" }\n"
                           "Viewpoint { position 20 0 6 description \"Blue corner\" }\n"
                           "Transform { translation -20 0 0 children Shape {\n"
                           "  appearance Appearance { material Material { diffuseColor 0 0 0 emissiveColor 1 0 0 } }\n"
                           "  geometry Box { size 3 3 3 } } }\n"
                           "Transform { translation 20 0 0 children Shape {\n"
                           "  appearance Appearance { material Material { diffuseColor 0 0 0 emissiveColor 0 0 1 } }\n"
                           "  geometry Box { size 3 3 3 } } }\n";
  struct Case {
    QStringList options;
    QRgb centre;
  };
  const Case cases[] = {
      {{}, qRgb(255, 0, 0)},  // the first one is bound at load
      {{"--viewpoint", "Blue corner"}, qRgb(0, 0, 255)},
      {{"--viewpoint", "blue CORNER"}, qRgb(0, 0, 255)},  // case aside, when nothing matches exactly
      {{"--viewpoint", "Red corner"}, qRgb(255, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.join(' ').toStdString());
    const QImage frame = Export(scene, c.options);
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(frame.pixel(80, 60), c.centre);
  }
}

}  // namespace
