// Built-in scenes recorded by the reelwright program itself: each scene of the module
// beside it becomes a movie with every frame asked for; an unknown name, a damaged
// module or none at all make the open fail (exit status 1), the last two saying what
// is wrong with the module.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Qt allows one application object per process, so the tests share this one and it is never
// deleted. argc and argv are static because QCoreApplication keeps referring to them for as long
// as it lives.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "saver_program_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

struct Result {
  // The program's exit code, -1 when it didn't start or finish in time, or -2 when it crashed.
  int status = -1;
  std::string err;
};

class BuiltInScenes : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    char pattern[] = "/tmp/rw-saver-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  Result Run(const std::filesystem::path& program, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Settings and home point into the test's folder, so the user's own can't change the outcome.
    // With both display variables removed, the program has to record without a display server.
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((folder_ / "config").string()));
    env.insert("HOME", QString::fromStdString((folder_ / "home").string()));
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QString::fromStdString(program.string()), args);
    Result r;
    // Allows 10 seconds to start and 60 to finish. After a kill the process is waited for, so that
    // it is gone before its QProcess object is destroyed.
    if (!p.waitForStarted(10000) || !p.waitForFinished(60000)) {
      p.kill();
      p.waitForFinished();
      r.err = "did not finish";
      return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.err = p.readAllStandardError().toStdString();
    return r;
  }

  std::filesystem::path Program() const { return std::filesystem::path(REELWRIGHT_BIN_DIR) / "reelwright"; }
  QString Movie(const char* name) const { return QString::fromStdString((folder_ / name).string()); }

  std::filesystem::path folder_;
};

// "frames,width,height" of a movie as FFmpeg reads it.
std::string Probe(const QString& movie) {
  QProcess ffprobe;
  ffprobe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=nb_read_frames,width,height", "-of", "csv=p=0", movie});
  // waitForFinished also returns false when ffprobe can't be started, so a missing tool shows up
  // as "unreadable" too.
  if (!ffprobe.waitForFinished(60000) || ffprobe.exitCode() != 0) return "unreadable";
  const QStringList f = QString(ffprobe.readAllStandardOutput()).trimmed().split(',');
  if (f.size() != 3) return "unreadable";
  // ffprobe prints the fields in its own order, width, height and frames, whatever order they were
  // asked for in. Thus "600,400,10" is turned into "10,600,400".
  return (f[2] + "," + f[0] + "," + f[1]).toStdString();
}

TEST_F(BuiltInScenes, RecordEveryFrameAskedFor) {
  struct Case {
    const char* scene;
    const char* frames;
    const char* expect;
  };
  const Case cases[] = {
      {"built-in:Blue Sky", "10", "10,600,400"},
      {"built-in:  orbits ", "3", "3,600,400"},  // blanks trimmed, upper-cased
      {"built-in:Waves", "3", "3,600,400"},
      {"built-in:carousel", "3", "3,600,400"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case writes a file of its own, so a movie left by an earlier case can't pass for this
    // one's.
    const QString movie = Movie(("m" + std::to_string(++n) + ".avi").c_str());
    Result r = Run(Program(), {"--record", c.scene, "--frames", c.frames, "--fps", "25", "--size", "600x400",
                               "--output", movie});
    ASSERT_EQ(r.status, 0) << c.scene << "\n" << r.err;
    EXPECT_EQ(Probe(movie), c.expect) << c.scene;
  }
}

TEST_F(BuiltInScenes, AnUnknownNameOrABadModuleFailsTheOpen) {
  // A program folder of its own, in a build tree as the program's own is, so the
  // module beside it can be damaged or taken away.
  const std::filesystem::path bin = folder_ / "tree" / "bin";
  std::filesystem::create_directories(bin);
  // Only the file's presence in the folder above bin matters here, so a single line break is
  // enough content.
  std::ofstream(folder_ / "tree" / "CMakeCache.txt").put('\n');
  for (const char* file : {"reelwright", "libpavonix.so"})
    std::filesystem::copy_file(std::filesystem::path(REELWRIGHT_BIN_DIR) / file, bin / file);
  const std::filesystem::path module = bin / "Pavonix Saver.scr";
  std::filesystem::copy_file(std::filesystem::path(REELWRIGHT_BIN_DIR) / "Pavonix Saver.scr", module);

  const QStringList blueSky = {"--record", "built-in:Blue Sky", "--frames", "2", "--output", Movie("x.avi")};
  // Run first with everything intact. It shows that the copied folder works, so the failures below
  // come from what is changed in between.
  Result r = Run(bin / "reelwright", blueSky);
  ASSERT_EQ(r.status, 0) << "the copied program records\n" << r.err;

  // The module is still good here, so only the name can be at fault, and the message must repeat
  // it as given.
  r = Run(bin / "reelwright", {"--record", "built-in:No Such Scene", "--frames", "2", "--output", Movie("y.avi")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("built-in:No Such Scene"), std::string::npos) << r.err;

  // One payload byte changed.
  std::string image;
  {
    std::ifstream in(module, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Flips one bit near the end and keeps the file's size, so the length checks still pass and the
  // checksum has to notice.
  image[image.size() - 3] ^= 0x40;
  // The temporary stream closes at the end of the statement, so the damaged module is fully
  // written before the program starts.
  std::ofstream(module, std::ios::binary | std::ios::trunc) << image;
  r = Run(bin / "reelwright", blueSky);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("checksum mismatch"), std::string::npos) << r.err;

  // With the file gone, the message must name it and say that it is missing, which tells this case
  // from the damaged one.
  std::filesystem::remove(module);
  r = Run(bin / "reelwright", blueSky);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Pavonix Saver.scr: no such file"), std::string::npos) << r.err;
}

}  // namespace
