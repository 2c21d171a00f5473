// The reelwright program run as a process: exit statuses for bad options, scenes that
// can't be loaded and writers that fail; recordings, image sequences and exports that
// FFmpeg and Qt read back; Ctrl-C ending a recording with a readable movie.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// One application object for the whole test process, made at first use and not deleted.
// QCoreApplication takes argc by reference and goes on using argv, so both are static and stay
// valid as long as it does.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "cli_program_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

// An empty name gives the data folder itself, which the status test passes as a scene that is a
// folder.
QString Data(const char* name) { return QString(DOC_TEST_DATA) + "/" + name; }

// The status is the exit code of a normal end, -2 after a crash, and stays -1 when the program had
// to be killed. Neither negative value can equal an expected status.
struct Result {
  int status = -1;
  std::string out, err;
};

// Gives each test a fresh temporary folder, which also serves the program as its home, settings
// and documents folder, and removes it afterwards. Run waits for the program to end and collects
// its output; Start leaves it running for tests that watch it or send it a signal.
class Program : public ::testing::Test {
protected:
  void SetUp() override {
    App();
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char pattern[] = "/tmp/rw-cli-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The result for an empty name ends in a slash, so a file name can be appended to it directly.
  QString Folder(const char* name = "") const { return QString::fromStdString(folder_) + "/" + name; }

  // Returns nothing, as ASSERT_TRUE requires of the function it stands in. A failed start ends
  // this function but not the test that called it.
  void Start(QProcess& p, const QStringList& args, bool leakCheck = true, const QString& workingFolder = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // In the sanitizer build the leak checker's own tracer can crash at the exit of a
    // child whose GL driver threads are still parked; the same run has its leaks
    // checked when started from a shell.
    if (!leakCheck) env.insert("ASAN_OPTIONS", "detect_leaks=0");
    // Settings are read from and written to the test's own folder, so the user's files neither
    // change the outcome nor get changed by it.
    env.insert("XDG_CONFIG_HOME", Folder("config"));
    env.insert("XDG_DOCUMENTS_DIR", Folder("documents"));
    env.insert("HOME", Folder("home"));
    // With no display to connect to, the runs have to manage without a desktop session, wherever
    // the tests are started.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    p.setProcessEnvironment(env);
    if (!workingFolder.isEmpty()) p.setWorkingDirectory(workingFolder);
    p.start(QString(REELWRIGHT_BIN_DIR) + "/reelwright", args);
    ASSERT_TRUE(p.waitForStarted(10000));
  }

  Result Run(const QStringList& args, bool leakCheck = true, const QString& workingFolder = {}) {
    QProcess p;
    Start(p, args, leakCheck, workingFolder);
    Result r;
    if (!p.waitForFinished(60000)) {
      p.kill();
      // Waits for the killed process to be gone before `p` is destroyed.
      p.waitForFinished();
      r.err = "did not finish";
      return r;
    }
    // After a crash the exit code means nothing, so it is not read.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
  }

  std::string folder_;
};

// Has ffprobe decode the first video stream and print the bare number of frames it got, which
// doesn't rely on a count stored in the file. Gives -1 if ffprobe fails or takes over a minute, so
// a missing or broken movie can't match an expected count.
int CountFrames(const QString& movie) {
  QProcess ffprobe;
  ffprobe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=nb_read_frames", "-of", "default=nokey=1:noprint_wrappers=1", movie});
  if (!ffprobe.waitForFinished(60000) || ffprobe.exitCode() != 0) return -1;
  return ffprobe.readAllStandardOutput().trimmed().toInt();
}

TEST_F(Program, ExitStatuses) {
  struct Case {
    QStringList args;
    int status;
  };
  // The codes tell a caller where the fault lies: 2 for the arguments, an unknown codec included,
  // 1 for a scene that can't be loaded, 3 for output that can't be written. 0 covers help and
  // version too.
  const Case cases[] = {
      {{}, 2},
      {{"--bogus"}, 2},
      {{"--record"}, 2},
      {{"--record", Data("slider.wrl"), "--size", "10x10"}, 2},
      {{"--record", Data("slider.wrl"), "--frames", "2", "--codec", "No Such Codec"}, 2},
      {{"--list-codecs", "gif"}, 2},
      {{"--record", Data("missing.wrl"), "--frames", "2"}, 1},
      {{"--record", Data("notvrml.wrl"), "--frames", "2"}, 1},
      {{"--record", Data(""), "--frames", "2"}, 1},  // a folder
      {{"--record", "built-in:no such scene", "--frames", "2"}, 1},
      {{"--record", "http://127.0.0.1:9/scene.wrl", "--frames", "2"}, 1},
      {{"--record", Data("slider.wrl"), "--frames", "2", "--size", "200x48", "--output",
        Folder("a-file/m.avi")},
       3},  // a folder that can't be made
      {{"--help"}, 0},
      {{"--version"}, 0},
  };
  // A plain file under the name that the status 3 case wants as a folder, so making that folder
  // must fail.
  QFile file(Folder("a-file"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  for (const Case& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.join(' ').toStdString() << "\n" << r.err;
    if (c.status != 0) {
      EXPECT_NE(r.err.find("reelwright"), std::string::npos) << r.err;
    }
  }
}

TEST_F(Program, RecordsTheRequestedFramesWithoutWritingSettingsBack) {
  const QString movie = Folder("slider.avi");
  Result r = Run({"--record", Data("slider.wrl"), "--frames", "10", "--fps", "25", "--size", "200x48",
                  "--output", movie});
  ASSERT_EQ(r.status, 0) << r.err;
  // Standard output carries the path of what was written; other tests here read the path from it.
  EXPECT_NE(r.out.find(movie.toStdString()), std::string::npos) << r.out;
  EXPECT_EQ(CountFrames(movie), 10);
  // The options held for this run only (a run that wrote no settings at all leaves no
  // settings folder).
  std::error_code none;
  // With an error code passed in, a missing folder gives an empty loop instead of an exception. If
  // there are settings, --fps 25 must not have turned into a stored FrameRate.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Folder("config").toStdString(), none)) {
    if (!entry.is_regular_file()) continue;
    QFile f(QString::fromStdString(entry.path().string()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("FrameRate")) << entry.path();
  }
}

TEST_F(Program, MakesTheOutputFolderAndTakesACompressor) {
  const QString movie = Folder("new/folder/slider.avi");
  // Neither "new" nor "new/folder" exists yet, and the codec is written in lower case, so this
  // also shows that its name is matched in any case.
  Result r = Run({"--record", Data("slider.wrl"), "--frames", "6", "--size", "200x48", "--codec", "motion jpeg",
                  "--output", movie});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountFrames(movie), 6);
}

TEST_F(Program, RecordsTheWelcomeSceneIntoTheProposedFile) {
  // No --output is given, so the program picks the file itself, and the test learns its place from
  // standard output.
  Result r = Run({"--record", "welcome", "--frames", "3", "--size", "64x48"});
  ASSERT_EQ(r.status, 0) << r.err;
  const QString movie = QString::fromStdString(r.out).trimmed();
  EXPECT_TRUE(movie.endsWith("/WELCOME.avi")) << r.out;
  EXPECT_EQ(CountFrames(movie), 3);
}

TEST_F(Program, ImageSequenceGoesIntoAFolderInsideTheOutput) {
  Result r = Run({"--record", Data("slider.wrl"), "--frames", "3", "--size", "200x48", "--format", "images",
                  "--codec", "PNG", "--output", Folder("frames")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The program chooses the folder's name inside the one asked for, so the path is read from its
  // output. It must then hold one file for each of the 3 frames.
  const QString sequence = QString::fromStdString(r.out).trimmed();
  EXPECT_TRUE(sequence.startsWith(Folder("frames"))) << r.out;
  EXPECT_EQ(QDir(sequence).entryList(QDir::Files).size(), 3) << sequence.toStdString();
}

TEST_F(Program, LocalScenesByRelativeNamesAndFileAddressesRecord) {
  // A scene of our own in a folder whose name needs escaping in an address.
  ASSERT_TRUE(QDir().mkpath(Folder("my scenes/sub")));
  ASSERT_TRUE(QFile::copy(Data("slider.wrl"), Folder("my scenes/slide 100%.wrl")));
  const QString scenes = Folder("my scenes");
  struct Case {
    QString scene;
    QString workingFolder;
  };
  const Case cases[] = {
      {"slide 100%.wrl", scenes},
      {"sub/../slide 100%.wrl", scenes},
      {"my scenes/slide 100%.wrl", Folder()},
      {"file://" + QString::fromStdString(folder_) + "/my%20scenes/slide%20100%25.wrl", {}},
      {"file://localhost" + QString::fromStdString(folder_) + "/my%20scenes/slide%20100%25.wrl", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A separate name for each case, so a movie left by an earlier one can't pass for this one's.
    const QString movie = Folder("") + QString("local%1.avi").arg(n++);
    Result r = Run({"--record", c.scene, "--frames", "2", "--size", "200x48", "--output", movie}, true,
                   c.workingFolder);
    EXPECT_EQ(r.status, 0) << c.scene.toStdString() << "\n" << r.err;
    EXPECT_EQ(CountFrames(movie), 2) << c.scene.toStdString();
  }
  // A file address of another machine, or of nothing, is no scene.
  for (const QString& scene : {QString("file://elsewhere/tmp/a.wrl"), "file://" + Folder("none.wrl")}) {
    Result r = Run({"--record", scene, "--frames", "2"});
    EXPECT_EQ(r.status, 1) << scene.toStdString() << "\n" << r.err;
  }
}

TEST_F(Program, AWatermarkThatCannotBeReadIsToldAndNothingIsRecorded) {
  const QString empty = Folder("empty.png"), text = Folder("text.png");
  // The unnamed streams close at the end of their statements, so both files are complete on disk
  // before the program reads them. The first is left with no content.
  std::ofstream(empty.toStdString());
  std::ofstream(text.toStdString()) << "not an image\n";
  struct Case {
    QString image;
    const char* why;
  };
  const Case cases[] = {
      {Folder("none.png"), "The file does not exist."},
      {empty, "The image format is invalid or unsupported."},
      {text, "The image format is invalid or unsupported."},
      {Folder(""), "The image format is invalid or unsupported."},  // a folder
  };
  for (const Case& c : cases) {
    const QString movie = Folder("marked.avi");
    Result r = Run({"--record", Data("slider.wrl"), "--frames", "2", "--size", "200x48", "--output", movie,
                    "--watermark", c.image});
    EXPECT_EQ(r.status, 2) << c.image.toStdString() << "\n" << r.err;
    // Both parts are checked together: the file as the user named it, then the reason on a line of
    // its own.
    EXPECT_NE(r.err.find("Cannot read \"" + c.image.toStdString() + "\".\n" + c.why), std::string::npos) << r.err;
    // The cases share one movie name, so this also fails if an earlier case left its movie behind.
    EXPECT_FALSE(QFileInfo::exists(movie)) << c.image.toStdString();
  }
}

// CPU time (user + system) the process has used so far, in seconds.
double CpuSeconds(qint64 pid) {
  // The kernel gives the figures as one line of text. If the process is gone the text is empty,
  // and the function returns -1.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The second field is the program's name in brackets, and it may itself contain spaces or
  // brackets. Counting fields from the last closing bracket is therefore the reliable way.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // Skips the bracket and the space after it, so the first word read is field 3.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  // The times are in clock ticks. At 100 ticks a second, 40 in user and 10 in system mode give 0.5
  // seconds.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST_F(Program, AStalledDownloadIsWaitedForWithoutSpinning) {
  // A server that takes the connection (the kernel's backlog) and never answers.
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  // Zeroed, so the port is 0 and the kernel picks a free one at bind. Tests running side by side
  // then don't compete for a fixed port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 4), 0);
  // Reads back the port the kernel chose. This has to come after bind, and the address for the
  // scene is built from it.
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const QString url = QString("http://127.0.0.1:%1/scene.wrl").arg(ntohs(address.sin_port));
  QProcess p;
  Start(p, {"--record", url, "--frames", "2", "--output", Folder("never.avi")});
  // Past the start-up, the waiting alone: a loop that spins takes a whole core.
  p.waitForFinished(1000);
  // The wait above serves as a sleep that ends early if the program does. Still running after a
  // second means it is waiting for the server, which is the state to measure.
  ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
  const double before = CpuSeconds(p.processId());
  p.waitForFinished(2000);
  ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
  // A busy loop would use close to 2 seconds of processor time in the 2 seconds waited; the limit
  // further down leaves room for ordinary wake-ups.
  const double used = CpuSeconds(p.processId()) - before;
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  // The interrupt has to get through while the download is still pending, or the program would run
  // on after the test.
  EXPECT_TRUE(p.waitForFinished(30000));
  ::close(server);
  // -1 means that the reading failed, which would make the difference above worthless.
  EXPECT_GE(before, 0);
  EXPECT_LT(used, 0.5) << "CPU seconds over 2 s of waiting";
}

TEST_F(Program, StartMovesTheSceneForwardBeforeTheFirstFrame) {
  Result r = Run({"--record", Data("slider.wrl"), "--start", "1", "--frames", "2", "--fps", "25", "--size", "200x48",
                  "--format", "images", "--codec", "PNG", "--output", Folder("started")});
  ASSERT_EQ(r.status, 0) << r.err;
  QDir sequence(QString::fromStdString(r.out).trimmed());
  // Sorted by name, so that index 0 is the first frame.
  const QStringList files = sequence.entryList(QDir::Files, QDir::Name);
  ASSERT_EQ(files.size(), 2);
  for (int n = 0; n < 2; ++n) {
    QImage frame(sequence.filePath(files[n]));
    ASSERT_FALSE(frame.isNull());
    // The first bright pixel along row 24, halfway down the 48 rows, is where the box begins. It
    // stays -1 when the row is dark throughout, which matches no expected column.
    int column = -1;
    for (int x = 0; x < frame.width() && column < 0; ++x)
      if (qGray(frame.pixel(x, 24)) > 127) column = x;
    // The box moves 25 columns a second, so one frame at 25 a second moves it by one: 35.25 shows
    // as column 35, then 36.25 as 36.
    EXPECT_EQ(column, 35 + n) << files[n].toStdString();  // edge at 10.25 + 25 * (1 + n / 25)
  }
}

TEST_F(Program, ExportWritesTheFrameAtTheTime) {
  const QString image = Folder("frame.png");
  // The last argument turns the leak check off for this run, for the reason given in Start.
  Result r = Run({"--export", Data("slider.wrl"), "--time", "1", "--size", "200x48", "--output", image}, false);
  ASSERT_EQ(r.status, 0) << r.err;
  QImage frame(image);
  ASSERT_FALSE(frame.isNull());
  ASSERT_EQ(frame.width(), 200);
  // One second in, the box's edge is at column 35.25.
  int column = -1;
  for (int x = 0; x < frame.width() && column < 0; ++x)
    if (qGray(frame.pixel(x, 24)) > 127) column = x;
  EXPECT_EQ(column, 35);
}

TEST_F(Program, ExportCarriesTheWatermarkGivenForTheRun) {
  QImage mark(4, 4, QImage::Format_RGB32);
  mark.fill(QColor(255, 0, 0));
  ASSERT_TRUE(mark.save(Folder("mark.png")));
  const QString image = Folder("marked.png");
  // Drawn at 100,2, the 4 by 4 mark covers columns 100 to 103 and rows 2 to 5. The first pixel
  // tested lies inside it, the second three rows below its last row. With an alpha of 256 the red
  // must come through unmixed.
  Result r = Run({"--export", Data("slider.wrl"), "--time", "0", "--size", "200x48", "--output", image,
                  "--watermark", Folder("mark.png"), "--watermark-pos", "100,2", "--watermark-alpha", "256"},
                 false);
  ASSERT_EQ(r.status, 0) << r.err;
  QImage frame(image);
  ASSERT_FALSE(frame.isNull());
  EXPECT_EQ(frame.pixel(101, 3), qRgb(255, 0, 0));
  EXPECT_EQ(frame.pixel(101, 8), qRgb(0, 0, 0));
}

TEST_F(Program, InterruptFinishesTheMovieWithEveryFrameWritten) {
  const QString movie = Folder("long.avi");
  QProcess p;
  // 32000 frames are meant to outlast the wait that follows, so that the signal arrives in the
  // middle of recording.
  Start(p, {"--record", Data("slider.wrl"), "--frames", "32000", "--fps", "25", "--size", "200x48", "--output",
            movie});
  // Let it write a while: the file grows past its header.
  for (int i = 0; i < 200 && QFileInfo(movie).size() < 200000; ++i) p.waitForFinished(50);
  // The loop above allows at most 200 turns of 50 ms, 10 seconds in all. Had the program ended by
  // itself, there would be nothing left to interrupt.
  ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(30000));
  // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl-C.
  EXPECT_EQ(p.exitCode(), 130) << p.readAllStandardError().toStdString();
  const int frames = CountFrames(movie);
  EXPECT_GT(frames, 0);
  // Fewer than requested shows that the recording was really cut short and had not simply
  // finished.
  EXPECT_LT(frames, 32000);
  // Every frame decodes: the movie was closed properly.
  QProcess ffmpeg;
  // Decodes the whole movie and throws the pictures away. At this log level ffmpeg prints errors
  // alone, so its error output has to be empty as well.
  ffmpeg.start("ffmpeg", {"-v", "error", "-i", movie, "-f", "null", "-"});
  ASSERT_TRUE(ffmpeg.waitForFinished(60000));
  EXPECT_EQ(ffmpeg.exitCode(), 0);
  EXPECT_TRUE(ffmpeg.readAllStandardError().isEmpty());
}

// A server that takes connections (the kernel's backlog) and never answers; its
// address for `path`.
class SilentServer {
public:
  // The calls depend on each other in this order, and the first failure skips the rest. The port
  // then stays 0, which Ok reports, while a socket already opened is still closed by the
  // destructor.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return port_ != 0; }
  // The path is put straight after the port, so it has to begin with a slash.
  std::string Url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(Program, InterruptBeforeTheFirstFrameLeavesNoEmptyMovie) {
  // The texture never arrives, so the recording waits for it with its movie open.
  SilentServer server;
  ASSERT_TRUE(server.Ok());
  const QString scene = Folder("waiting.wrl");
  std::ofstream(scene.toStdString()) << "#VRML V2.0 utf8\n"
                                        "Shape { appearance Appearance { texture ImageTexture { url \""
                                     << server.Url("/t.png") << "\" } } geometry Box {} }\n";
  struct Case {
    QStringList args;
    QString made;  // where the movie (or the sequence's folder) shows up
  };
  // Made beforehand, so that the test can tell the folder the user named from what the program
  // puts into it.
  ASSERT_TRUE(QDir().mkpath(Folder("frames")));
  const Case cases[] = {
      {{"--output", Folder("empty.avi")}, Folder("empty.avi")},
      {{"--format", "images", "--codec", "PNG", "--output", Folder("frames")}, Folder("frames")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QProcess p;
    Start(p, QStringList{"--record", scene, "--frames", "5", "--size", "64x48"} + c.args);
    // A movie counts as made when its file exists. The folder for images exists from the start, so
    // there it is the contents that count.
    auto made = [&] {
      return c.made.endsWith(".avi") ? QFileInfo::exists(c.made) : !QDir(c.made).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot);
    };
    for (int i = 0; i < 200 && !made(); ++i) p.waitForFinished(50);
    ASSERT_TRUE(made()) << p.readAllStandardError().toStdString();
    // Leaves the program a moment longer with its output open, to show that it is held up by the
    // texture and not about to end.
    p.waitForFinished(300);
    ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(30000));
    const std::string err = p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitCode(), 130) << err;
    // With nothing recorded the message must say so, and not speak of frames written so far as it
    // might after a partial recording.
    EXPECT_NE(err.find("no frame was written"), std::string::npos) << err;
    EXPECT_EQ(err.find("frames written so far"), std::string::npos) << err;
    // The same test that waited for the output now has to find it gone: the file is removed, or
    // the folder is empty again.
    EXPECT_FALSE(made()) << "left behind: " << c.made.toStdString();
    // The folder named by --output was there before and stays.
    if (!c.made.endsWith(".avi")) {
      EXPECT_TRUE(QFileInfo(c.made).isDir());
    }
    // There is no movie, so no path may be printed for a script to pick up.
    EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
  }
}

TEST_F(Program, SceneWarningsAndTextureFailuresAreToldOnceWithTheirPlace) {
  const QString scene = Folder("flawed.wrl");
  std::ofstream(scene.toStdString())
      << "#VRML V2.0 utf8\n"
         "Material {}\n"  // line 2: not allowed at the top
         "Shape { appearance Appearance { texture ImageTexture { url \"nosuch.png\" } } geometry Box {} }\n"
         "DEF T TimeSensor { loop TRUE cycleInterval 1 }\n"
         "DEF S Script { eventIn SFFloat tick url \"javascript: function tick(v) { nothing.here(); }\" }\n"
         "ROUTE T.fraction_changed TO S.tick\n";  // fails at every frame
  const QString movie = Folder("flawed.avi");
  Result r = Run({"--record", scene, "--frames", "4", "--size", "64x48", "--output", movie});
  // None of these flaws stops the recording; all 4 frames are still written.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountFrames(movie), 4);
  // Messages name the scene by its file address and not by the plain path, so the expected place
  // is built the same way.
  const std::string place = QUrl::fromLocalFile(scene).toString().toStdString();
  EXPECT_NE(r.err.find(place + ":2:1: warning: Material"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(place + ":3:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nosuch.png"), std::string::npos) << r.err;
  // The script's failure at each frame: one line with its count.
  std::istringstream lines(r.err);
  std::vector<std::string> script;
  for (std::string line; std::getline(lines, line);) {
    // Messages must follow each other without blank lines between them.
    EXPECT_FALSE(line.empty()) << r.err;
    if (line.find(place + ":5:") != std::string::npos) script.push_back(line);
  }
  // The script fails at every one of the 4 frames, yet a single line may remain, with the number
  // of times at its end.
  ASSERT_EQ(script.size(), 1u) << r.err;
  EXPECT_NE(script[0].find(" times)"), std::string::npos) << script[0];
  EXPECT_NE(script[0].find(": error: "), std::string::npos) << script[0];
}

TEST_F(Program, InfoForAFormatWithoutMovieInformationIsWarnedAbout) {
  struct Case {
    QStringList args;
    bool warned;
  };
  // The first two cases give information to formats that can't hold it. The last gives none, so a
  // warning there would be noise.
  const Case cases[] = {
      {{"--output", Folder("info.avi"), "--info", "title=T"}, true},
      {{"--format", "images", "--codec", "PNG", "--output", Folder("seq"), "--info", "author=A"}, true},
      {{"--output", Folder("plain.avi")}, false},
  };
  for (const Case& c : cases) {
    Result r = Run(QStringList{"--record", Data("slider.wrl"), "--frames", "2", "--size", "200x48"} + c.args);
    SCOPED_TRACE(c.args.join(' ').toStdString());
    // The information is dropped with a warning, but the recording itself succeeds and its path is
    // still printed.
    EXPECT_EQ(r.status, 0) << r.err;
    // Compared with the expected value, so a missing warning and a needless one both fail.
    EXPECT_EQ(r.err.find("warning: ") != std::string::npos && r.err.find("movie information") != std::string::npos,
              c.warned)
        << r.err;
    EXPECT_FALSE(QString::fromStdString(r.out).trimmed().isEmpty());
  }
}

TEST_F(Program, ListsTheCodecsOfAFormat) {
  Result r = Run({"--list-codecs", "images"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* entry : {"JPEG", "PNG", "BMP"}) EXPECT_NE(r.out.find(entry), std::string::npos) << r.out;
  // Without a format name the list covers more than one format, each under a heading such as "AVI
  // Movie:".
  Result all = Run({"--list-codecs"});
  ASSERT_EQ(all.status, 0);
  EXPECT_NE(all.out.find("AVI Movie:"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("None"), std::string::npos) << all.out;
}

}  // namespace
