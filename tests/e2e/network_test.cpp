// Scenes from addresses, against a loopback server that answers, refuses, redirects
// where it must not, sends garbage or accepts and never answers. The run ends with
// exit status 1 and the loader's message within its bounded time, or records.
#include "e2e.h"
#include "loopbackserver.h"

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
  const Result ok = Run({"--record", QString::fromStdString(server.Url("/scene.wrl")), "--frames", "2",
                         "--size", "64x48", "--output", Path("served.avi")});
  ASSERT_EQ(ok.status, 0) << ok.Describe();
  EXPECT_EQ(ProbeMovie(Path("served.avi")).frames, 2);

  for (const char* path : {"/missing.wrl", "/to-file.wrl", "/loop.wrl", "/text.wrl", "/garbage.wrl", "/short.wrl"}) {
    SCOPED_TRACE(path);
    const Result r = Run({"--record", QString::fromStdString(server.Url(path)), "--frames", "2", "--size",
                          "64x48", "--output", Path("failed.avi")},
                         {.timeoutMs = 90000});
    EXPECT_EQ(r.status, 1) << r.Describe();
    EXPECT_NE(r.err.find(server.Url(path)), std::string::npos) << r.err;
    EXPECT_FALSE(QFileInfo::exists(Path("failed.avi")));
  }
}

// A server that accepts and never answers: the loader gives up on its own (within the
// stall time of the transfers, well below the test's limit) and says so.
TEST_F(Network, StalledServerEndsTheRunWithinTheLoadersTime) {
  LoopbackServer server({});
  ASSERT_GT(server.port(), 0);
  const Result r = Run({"--record", QString::fromStdString(server.Url("/stall")), "--frames", "2", "--size",
                        "64x48", "--output", Path("stalled.avi")},
                       {.timeoutMs = 90000});
  ASSERT_FALSE(r.timedOut) << r.Describe();
  EXPECT_EQ(r.status, 1) << r.Describe();
  EXPECT_NE(r.err.find(server.Url("/stall")), std::string::npos) << r.err;
  EXPECT_FALSE(QFileInfo::exists(Path("stalled.avi")));
}

TEST_F(Network, InterruptWhileTheSceneLoadsEndsAtOnce) {
  LoopbackServer server({});
  ASSERT_GT(server.port(), 0);
  QProcess p;
  Start(p, {"--record", QString::fromStdString(server.Url("/stall")), "--frames", "2", "--size", "64x48",
            "--output", Path("never.avi")});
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
