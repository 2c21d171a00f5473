// The single running program: hand-over of scene names through the per-user socket,
// a socket left behind, bad messages and peers of another user.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "shell_env.h"
#include "view/shell/singleinstance.h"

namespace {

// Fixture for tests that run the listening side in the test process. Qt allows one application
// object at a time, so the suite shares it, while each test has a runtime folder of its own and
// thus its own socket path. The listener needs this thread's event loop, so a peer that waits for
// an answer has to run on another thread or in another process.
class SingleStart : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QCoreApplication keeps referring to argc and argv after its constructor returns, so they are
    // static and outlive this function.
    static int argc = 1;
    static char name[] = "shell_singleinstance_test";
    static char* argv[] = {name, nullptr};
    // When an application object already exists, app_ stays null and the teardown deletes nothing.
    if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  static inline QCoreApplication* app_ = nullptr;
  // The variable has to be set before a test asks for the server path or listens, because the
  // socket is placed under this folder.
  void SetUp() override {
    ::mkdir((dir_ / "run").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
  }

  // Runs `work` on a thread of its own while this thread serves events.
  template <class F>
  static auto WhileServing(F work) {
    // The launch policy forces a real thread. A deferred task would never be reported ready by
    // wait_for, and would then run inside get() with nobody serving events.
    auto result = std::async(std::launch::async, work);
    QElapsedTimer clock;
    clock.start();
    // Short waits alternate with event handling, so the listener can answer while the worker
    // blocks. After ten seconds the loop gives up serving, but get() still waits for the worker to
    // return.
    while (result.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready && clock.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The worker can be finished before the listener's last events have been handled, so a few
    // more passes run before the caller counts signals.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();  // queued deliveries
    return result.get();
  }

  TempFolder dir_;
};

// Speaks to the socket at `path` with plain calls: 0 when it answered 'K', 1 when it
// closed without taking the message, 2 when there was nobody to connect to.
int RawExchange(const std::string& path, const std::string& bytes) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts out zeroed and the copy stops one byte short of the field, so the path
  // always ends with a zero.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return 2;
  }
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
    // A write may take only part of the bytes, hence the loop. A failed write isn't reported here,
    // since the listener may refuse early; the read below decides the result.
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  char answer = 0;
  ssize_t n = ::read(fd, &answer, 1);
  ::close(fd);
  // End of stream, a read error and any byte other than 'K' all count as a refusal.
  return n == 1 && answer == 'K' ? 0 : 1;
}

// Builds the four magic letters, the length as four bytes with the highest first, and then the
// name. For "/a.wrl" the length bytes are 0, 0, 0, 6. The length is a separate argument so that a
// test can state one that doesn't fit the name.
std::string Message(const std::string& name, uint32_t length) {
  std::string m = "RWOP";
  for (int shift = 24; shift >= 0; shift -= 8) m += static_cast<char>((length >> shift) & 0xFF);
  return m + name;
}
std::string Message(const std::string& name) { return Message(name, static_cast<uint32_t>(name.size())); }

TEST_F(SingleStart, ASecondStartHandsItsSceneToTheRunningProgram) {
  SingleInstance running;
  ASSERT_TRUE(running.Listen());
  const QString path = SingleInstance::ServerPath();
  EXPECT_TRUE(path.startsWith(QString::fromStdString(dir_ / "run/")));
  struct stat info {};
  ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // The mask 077 covers the group's and others' permission bits, and all of them have to be off.
  EXPECT_EQ(info.st_mode & 077, 0u) << "only the user may connect";

  QSignalSpy received(&running, &SingleInstance::sceneNameReceived);
  EXPECT_TRUE(WhileServing([] { return SingleInstance::TryHandOver("scenes/../box.wrl"); }));
  EXPECT_TRUE(WhileServing([] { return SingleInstance::TryHandOver("http://example.org/a b.wrl"); }));
  EXPECT_TRUE(WhileServing([] { return SingleInstance::TryHandOver("/abs/Ünïcode.wrz"); }));
  ASSERT_EQ(received.count(), 3);
  // The relative name arrives absolute and with "scenes/.." folded away. Sender and receiver share
  // a working directory here, so QDir::current() gives the expected folder.
  EXPECT_EQ(received[0][0].toString(), QDir::current().absoluteFilePath("box.wrl"));
  EXPECT_EQ(received[1][0].toString(), "http://example.org/a b.wrl");
  EXPECT_EQ(received[2][0].toString(), QString::fromUtf8("/abs/Ünïcode.wrz"));

  // A second program of the same user does not take over the socket.
  SingleInstance another;
  // The first listener is still alive, so the second has to fail and leave the socket alone;
  // otherwise later starts would reach the wrong program.
  EXPECT_FALSE(another.Listen());
  EXPECT_TRUE(running.IsListening());
}

// A start on another display or with another settings folder finds no program to
// hand its scene to: it runs a window of its own there.
TEST_F(SingleStart, AnotherDisplayOrSettingsFolderIsAnotherProgram) {
  // The environment belongs to the whole process, so the old values are kept for the tests that
  // follow. A null QByteArray means that the variable wasn't set.
  const QByteArray display = qgetenv("DISPLAY"), wayland = qgetenv("WAYLAND_DISPLAY"),
                   config = qgetenv("XDG_CONFIG_HOME");
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("DISPLAY", ":7", 1);
  ::setenv("XDG_CONFIG_HOME", (dir_ / "config-a").c_str(), 1);
  SingleInstance running;
  ASSERT_TRUE(running.Listen());
  QSignalSpy received(&running, &SingleInstance::sceneNameReceived);
  struct Case {
    const char* what;
    const char* display;
    std::string config;
    bool handedOver;
  } cases[] = {
      {"the same display and settings", ":7", (dir_ / "config-a"), true},
      {"another display", ":8", (dir_ / "config-a"), false},
      {"another settings folder", ":7", (dir_ / "config-b"), false},
  };
  for (const Case& c : cases) {
    ::setenv("DISPLAY", c.display, 1);
    ::setenv("XDG_CONFIG_HOME", c.config.c_str(), 1);
    // WhileServing returns only after its worker has finished, so the next round changes the
    // environment when no worker is reading it.
    EXPECT_EQ(WhileServing([] { return SingleInstance::TryHandOver("/a.wrl", 1000); }), c.handedOver) << c.what;
  }
  // Only the first case matches the listener's display and settings folder, so one name arrives.
  EXPECT_EQ(received.count(), 1);
  // Each of them may run a program of its own beside the first.
  SingleInstance other;
  // The environment still holds the last case, display ":7" with "config-b", so this object
  // listens on another path than the first one.
  EXPECT_TRUE(other.Listen()) << "another settings folder listens on a socket of its own";
  auto restore = [](const char* name, const QByteArray& value) {
    // A variable that was unset has to be removed again, since an empty value isn't the same as
    // none.
    if (value.isNull()) ::unsetenv(name);
    else ::setenv(name, value.constData(), 1);
  };
  restore("DISPLAY", display);
  restore("WAYLAND_DISPLAY", wayland);
  restore("XDG_CONFIG_HOME", config);
}

TEST_F(SingleStart, WithoutARunningProgramTheStartGoesOnAndTakesOverAStaleSocket) {
  // No listener lives in this process yet, so the call can run on this thread without anyone
  // serving events.
  EXPECT_FALSE(SingleInstance::TryHandOver("/a.wrl", 500));
  // A socket file left by a program that ended without cleaning up.
  const std::string path = SingleInstance::ServerPath().toStdString();
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // bind creates the socket file and closing the descriptor doesn't delete it. The path then
  // exists with nobody behind it, and connecting to it is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  EXPECT_FALSE(SingleInstance::TryHandOver("/a.wrl", 500));

  SingleInstance first;
  // Listening has to succeed although the path is taken, because nothing answers on the old
  // socket.
  ASSERT_TRUE(first.Listen());
  QSignalSpy received(&first, &SingleInstance::sceneNameReceived);
  EXPECT_TRUE(WhileServing([] { return SingleInstance::TryHandOver("/a.wrl"); }));
  EXPECT_EQ(received.count(), 1);
  // Names too long for a message are not sent at all.
  EXPECT_FALSE(SingleInstance::TryHandOver("/" + std::string(SingleInstance::kMaxNameBytes, 'x')));
}

// Each message has to end in a closed connection with no 'K' and no signal. The two cases with an
// excessive length send only a short name and leave the connection open, so the listener has to
// refuse on the stated length and not wait for the rest.
TEST_F(SingleStart, BadMessagesAreRefused) {
  SingleInstance running;
  ASSERT_TRUE(running.Listen());
  QSignalSpy received(&running, &SingleInstance::sceneNameReceived);
  const std::string path = SingleInstance::ServerPath().toStdString();
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"wrong magic", "XXXX" + Message("/a.wrl").substr(4)},
      {"empty name", Message("")},
      {"too long", Message("/a.wrl", SingleInstance::kMaxNameBytes + 1)},
      {"huge length", Message("/a.wrl", 0xFFFFFFFFu)},
      {"not UTF-8", Message("/a\xff\xfe.wrl")},
      {"zero byte", Message(std::string("/a\0b.wrl", 8))},
      {"cut short", Message("/a.wrl", 100)},  // the writer closes its side early
  };
  for (const auto& c : cases) {
    std::string bytes = c.bytes;
    bool cutShort = std::string(c.what) == "cut short";
    int answer = WhileServing([&] {
      // RawExchange keeps its writing side open while it reads, so the message that is cut short
      // needs its own exchange. It sends 14 bytes, 8 of header and 6 of name, where the header
      // promises 100 for the name, and then ends its side so that the listener sees the end.
      if (!cutShort) return RawExchange(path, bytes);
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
      (void)!::write(fd, bytes.data(), bytes.size());
      ::shutdown(fd, SHUT_WR);
      char reply = 0;
      ssize_t n = ::read(fd, &reply, 1);
      ::close(fd);
      return n == 1 ? 0 : 1;
    });
    // The expected value is exactly 1, so a listener that had gone away, which gives 2, would fail
    // the case too.
    EXPECT_EQ(answer, 1) << c.what;
  }
  EXPECT_EQ(received.count(), 0);
  // The exact largest message still goes through, and the server is still there.
  std::string longest = "/" + std::string(SingleInstance::kMaxNameBytes - 1, 'n');
  // The slash and the kMaxNameBytes - 1 letters together reach the limit exactly, one byte below
  // the refused length above.
  EXPECT_EQ(WhileServing([&] { return RawExchange(path, Message(longest)); }), 0);
  ASSERT_EQ(received.count(), 1);
  // The name is plain ASCII, so its count of characters equals its count of bytes.
  EXPECT_EQ(received[0][0].toString().size(), SingleInstance::kMaxNameBytes);
}

TEST_F(SingleStart, PeersOfAnotherUserAreRefused) {
  // Only a privileged process can switch to another user, so the test is skipped elsewhere.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to start a peer as another user";
  SingleInstance running;
  ASSERT_TRUE(running.Listen());
  QSignalSpy received(&running, &SingleInstance::sceneNameReceived);
  const std::string path = SingleInstance::ServerPath().toStdString();
  // Open the way to the socket for everybody, so only the peer check stands.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir_ / "run").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0777), 0);

  // Runs the exchange in a forked child under the given user and returns the child's exit code,
  // which is the result of RawExchange. The parent has to go on serving events meanwhile, because
  // the listener that answers the child lives here.
  auto peer = [&](uid_t uid) {
    pid_t child = ::fork();
    if (child == 0) {
      // The group is changed before the user, since after giving up root the process may no longer
      // change its group. Code 3 lies outside RawExchange's results 0 to 2, so a failed switch
      // can't pass for a refusal.
      if (uid != ::getuid() && (::setgid(65534) != 0 || ::setuid(uid) != 0)) ::_exit(3);
      ::_exit(RawExchange(path, Message("/from-peer.wrl")));
    }
    int status = 0;
    QElapsedTimer clock;
    clock.start();
    // With WNOHANG, waitpid returns 0 at once while the child runs, which leaves this thread free
    // to handle events between the checks.
    while (::waitpid(child, &status, WNOHANG) == 0 && clock.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(peer(65534), 1) << "another user's message is refused";
  EXPECT_EQ(received.count(), 0);
  // This run differs from the one before only in the user, so it shows that the refusal came from
  // the peer check and not from the message or the path.
  EXPECT_EQ(peer(::getuid()), 0) << "the same peer code as this user is taken";
  EXPECT_EQ(received.count(), 1);
  ::chmod((dir_ / "run").c_str(), 0700);
}

TEST(SingleStartPeer, SameUserOnASocketPair) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // This process made both ends of the pair, so the peer's user is its own.
  EXPECT_TRUE(SingleInstance::PeerIsSameUser(fds[0]));
  ::close(fds[0]);
  ::close(fds[1]);
  // A descriptor that can't be queried has to count as a stranger, not as the same user.
  EXPECT_FALSE(SingleInstance::PeerIsSameUser(-1));
}

}  // namespace
