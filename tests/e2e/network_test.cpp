// Scenes from addresses, against a loopback server that answers, refuses, redirects
// where it must not, sends garbage or accepts and never answers. The run ends with
// exit status 1 and the loader's message within its bounded time, or records.
#include "e2e.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace e2e {
namespace {

// A small HTTP server on a free loopback port; each path has a fixed answer, and
// "/stall" takes the request and never answers.
class LoopbackServer {
public:
  explicit LoopbackServer(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : held_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }
  int port() const { return port_; }
  // How many "/stall" requests the server holds.
  int Held() const { return heldCount_; }
  QString Url(const char* path) const { return QString("http://127.0.0.1:%1%2").arg(port_).arg(path); }

private:
  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd r{fd, POLLIN, 0};
        if (::poll(&r, 1, 2000) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      const size_t start = request.find(' ') + 1, end = request.find(' ', start);
      const std::string path = start > 0 && end != std::string::npos ? request.substr(start, end - start) : "";
      if (path == "/stall") {
        held_.push_back(fd);
        ++heldCount_;
        continue;
      }
      const auto answer = answers_.find(path);
      const std::string reply =
          answer != answers_.end() ? answer->second : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  }

  std::map<std::string, std::string> answers_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> held_;
  std::atomic<int> heldCount_{0};
  std::thread thread_;
};

std::string Ok(const std::string& type, const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

std::string Redirect(const std::string& to) {
  return "HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n";
}

class Network : public ProgramTest {};

TEST_F(Network, AddressesThatAnswerBadlyExitOne) {
  const std::string local = SceneFile().toStdString();
  LoopbackServer server({
      {"/scene.wrl", Ok("model/vrml", MovingBoxScene().toStdString())},
      {"/to-file.wrl", Redirect("file://" + local)},  // a remote answer never opens a local file
      {"/loop.wrl", Redirect("/loop.wrl")},
      {"/text.wrl", Ok("text/html", "<html><body>not a scene</body></html>")},
      {"/garbage.wrl", std::string("\x00\xff\xfe garbage\r\n\r\n", 16)},
      {"/short.wrl", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n#VRML V2.0 utf8\n"},
  });
  ASSERT_GT(server.port(), 0);
  // The server itself works: the same scene records from it.
  const Result ok = Run({"--record", server.Url("/scene.wrl"), "--frames", "2", "--size", "64x48", "--output",
                         Path("served.avi")});
  ASSERT_EQ(ok.status, 0) << ok.Describe();
  EXPECT_EQ(ProbeMovie(Path("served.avi")).frames, 2);

  for (const char* path : {"/missing.wrl", "/to-file.wrl", "/loop.wrl", "/text.wrl", "/garbage.wrl", "/short.wrl"}) {
    SCOPED_TRACE(path);
    const Result r = Run({"--record", server.Url(path), "--frames", "2", "--size", "64x48", "--output",
                          Path("failed.avi")},
                         {.timeoutMs = 90000});
    EXPECT_EQ(r.status, 1) << r.Describe();
    EXPECT_NE(r.err.find(server.Url(path).toStdString()), std::string::npos) << r.err;
    EXPECT_FALSE(QFileInfo::exists(Path("failed.avi")));
  }
}

// A server that accepts and never answers: the loader gives up on its own (within the
// stall time of the transfers, well below the test's limit) and says so.
TEST_F(Network, StalledServerEndsTheRunWithinTheLoadersTime) {
  LoopbackServer server({});
  ASSERT_GT(server.port(), 0);
  const Result r = Run({"--record", server.Url("/stall"), "--frames", "2", "--size", "64x48", "--output",
                        Path("stalled.avi")},
                       {.timeoutMs = 90000});
  ASSERT_FALSE(r.timedOut) << r.Describe();
  EXPECT_EQ(r.status, 1) << r.Describe();
  EXPECT_NE(r.err.find(server.Url("/stall").toStdString()), std::string::npos) << r.err;
  EXPECT_FALSE(QFileInfo::exists(Path("stalled.avi")));
}

TEST_F(Network, InterruptWhileTheSceneLoadsEndsAtOnce) {
  LoopbackServer server({});
  ASSERT_GT(server.port(), 0);
  QProcess p;
  Start(p, {"--record", server.Url("/stall"), "--frames", "2", "--size", "64x48", "--output", Path("never.avi")});
  ASSERT_FALSE(HasFatalFailure());
  // The scene's request reaching the server shows the program loading it (however
  // slowly a sanitizer build or a busy machine starts it).
  for (int i = 0; i < 600 && server.Held() == 0 && p.state() == QProcess::Running; ++i) p.waitForFinished(100);
  ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
  ASSERT_GT(server.Held(), 0) << "the scene was never asked for";
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  const Result r = Finish(p, 10000);
  EXPECT_EQ(r.status, 130) << r.Describe();
  EXPECT_FALSE(QFileInfo::exists(Path("never.avi")));
}

}  // namespace
}  // namespace e2e
