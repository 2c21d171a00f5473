// The installed-program view of reelwright: each test starts the built executable in a
// fresh settings folder with no display, as a user's shell or a batch job would, and
// reads what it leaves behind with FFmpeg's own tools and Qt's image readers.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace e2e {

inline QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "e2e_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

inline QString Program() { return QString(REELWRIGHT_BIN_DIR) + "/reelwright"; }

struct Result {
  int status = -1;        // exit status when the program exited by itself
  bool crashed = false;   // ended by a signal
  bool timedOut = false;  // killed after the test's time limit
  std::string out, err;

  std::string Describe() const {
    std::string s = timedOut ? "timed out" : crashed ? "crashed" : "exit " + std::to_string(status);
    return s + "\nstderr: " + err + "\nstdout: " + out;
  }
};

inline bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray ReadBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A small scene of our own: a box that moves, so frames differ over time.
inline QByteArray MovingBoxScene() {
  return "#VRML V2.0 utf8\n"
         "DEF Mover Transform { children Shape {\n"
         "  appearance Appearance { material Material { diffuseColor 1 1 1 } }\n"
         "  geometry Box { size 1 1 1 } } }\n"
         "DEF Clock TimeSensor { loop TRUE cycleInterval 4 }\n"
         "DEF Path PositionInterpolator { key [0 1] keyValue [-3 0 0, 3 0 0] }\n"
         "ROUTE Clock.fraction_changed TO Path.set_fraction\n"
         "ROUTE Path.value_changed TO Mover.set_translation\n";
}

struct RunOptions {
  int timeoutMs = 60000;
  std::optional<rlim_t> fileSizeLimit;  // RLIMIT_FSIZE in the child, SIGXFSZ ignored
  QString workingDirectory;
  QProcessEnvironment extraEnv;
  QString program;  // another program to start in the same settings (empty: reelwright)
};

// A temporary folder per test holding the settings, the home folder and the outputs.
class ProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    App();
    char pattern[] = "/tmp/rw-e2e-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    folder_ = made;
    QDir().mkpath(Path("config"));
    QDir().mkpath(Path("home"));
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  QString Path(const QString& name = QString()) const {
    return name.isEmpty() ? QString::fromStdString(folder_) : QString::fromStdString(folder_) + "/" + name;
  }
  QString SettingsFolder() const { return Path("config/Marrowline"); }

  // The moving box scene written into the test's folder; its absolute path.
  QString SceneFile() const {
    const QString path = Path("box.wrl");
    if (!QFileInfo::exists(path)) WriteBytes(path, MovingBoxScene());
    return path;
  }

  void Start(QProcess& p, const QStringList& args, const RunOptions& options = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", Path("config"));
    env.insert("XDG_DOCUMENTS_DIR", Path("documents"));
    env.insert("HOME", Path("home"));
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // GL driver threads can upset the leak checker's tracer at the child's exit; leaks
    // are the unit tests' business.
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    for (const QString& key : options.extraEnv.keys()) env.insert(key, options.extraEnv.value(key));
    p.setProcessEnvironment(env);
    if (!options.workingDirectory.isEmpty()) p.setWorkingDirectory(options.workingDirectory);
    if (options.fileSizeLimit) {
      const rlim_t limit = *options.fileSizeLimit;
      p.setChildProcessModifier([limit] {
        // An ignored signal stays ignored across exec: writes past the limit fail with EFBIG.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit r{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &r);
      });
    }
    const QString program = options.program.isEmpty() ? Program() : options.program;
    p.start(program, args);
    ASSERT_TRUE(p.waitForStarted(10000)) << program.toStdString();
  }

  static Result Finish(QProcess& p, int timeoutMs) {
    Result r;
    if (!p.waitForFinished(timeoutMs)) {
      p.kill();
      p.waitForFinished();
      r.timedOut = true;
    } else {
      r.crashed = p.exitStatus() != QProcess::NormalExit;
      r.status = r.crashed ? -1 : p.exitCode();
    }
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
  }

  Result Run(const QStringList& args, const RunOptions& options = {}) {
    QProcess p;
    Start(p, args, options);
    if (HasFatalFailure()) return {};
    return Finish(p, options.timeoutMs);
  }

  std::string folder_;
};

// What ffprobe reads of the first video stream, counting decoded frames.
struct Probe {
  bool ok = false;
  int frames = -1, width = 0, height = 0;
  QString rate;
  QString errors;  // ffprobe's complaints while reading every frame
};

inline Probe ProbeMovie(const QString& movie) {
  QProcess ffprobe;
  ffprobe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=nb_read_frames,width,height,r_frame_rate", "-of", "csv=p=0", movie});
  Probe p;
  if (!ffprobe.waitForFinished(60000) || ffprobe.exitStatus() != QProcess::NormalExit) return p;
  p.errors = QString::fromUtf8(ffprobe.readAllStandardError()).trimmed();
  const QStringList fields = QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed().split(',');
  if (ffprobe.exitCode() != 0 || fields.size() != 4) return p;
  p.width = fields[0].toInt();
  p.height = fields[1].toInt();
  p.rate = fields[2];
  p.frames = fields[3].toInt();
  p.ok = true;
  return p;
}

// True when FFmpeg decodes the whole movie without a single complaint.
inline bool DecodesCleanly(const QString& movie, QString* complaints = nullptr) {
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-i", movie, "-f", "null", "-"});
  if (!ffmpeg.waitForFinished(60000)) return false;
  const QString err = QString::fromUtf8(ffmpeg.readAllStandardError()).trimmed();
  if (complaints) *complaints = err;
  return ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0 && err.isEmpty();
}

// The checksums of the movie's decoded frames, in order; empty when it cannot be decoded.
inline QStringList FrameSums(const QString& movie) {
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-i", movie, "-f", "framemd5", "-"});
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return {};
  QStringList sums;
  for (const QByteArray& line : ffmpeg.readAllStandardOutput().split('\n')) {
    if (line.isEmpty() || line.startsWith('#')) continue;
    sums << QString::fromUtf8(line.split(',').last()).trimmed();
  }
  return sums;
}

// How many different pictures the movie holds (frame checksums of the decoded video).
inline int DistinctFrames(const QString& movie) {
  const QStringList all = FrameSums(movie);
  if (all.isEmpty()) return -1;
  QStringList sums;
  for (const QString& sum : all)
    if (!sums.contains(sum)) sums << sum;
  return static_cast<int>(sums.size());
}

inline bool SharedScenesPresent() { return QFileInfo(QString(REELWRIGHT_SHARED_DIR) + "/scenes").isDir(); }

}  // namespace e2e
