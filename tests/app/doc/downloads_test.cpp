// Downloads pause recording: with DontPauseRec 0 no frame is written while the scene's
// texture is still coming from a slow server; with DontPauseRec 1 frames are written
// meanwhile. The server is a loopback HTTP server that holds the texture back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "host/loader/resourceloader.h"
#include "recording.h"

namespace {

// Answers every request after `delayMs` with a 404 (the texture fails, the scene
// records anyway); stops when destroyed.
class SlowServer {
public:
  explicit SlowServer(int delayMs) : delayMs_(delayMs) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~SlowServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  int served() const { return served_; }

private:
  void Serve() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buffer[2048];
      (void)::recv(c, buffer, sizeof buffer, 0);
      for (int waited = 0; waited < delayMs_ && !stop_; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const char reply[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
      ::close(c);
      ++served_;
    }
  }
  int fd_ = -1;
  int port_ = 0;
  int delayMs_;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::thread thread_;
};

// The moving box with a texture from the server.
std::string WriteScene(const std::string& folder, int port) {
  std::ifstream in(doctest::Data("slider.wrl"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string material = "material Material { diffuseColor 0 0 0 emissiveColor 1 1 1 }";
  text.replace(text.find(material), material.size(),
               material + " texture ImageTexture { url \"http://127.0.0.1:" + std::to_string(port) + "/slow.png\" }");
  const std::string path = folder + "/textured.wrl";
  std::ofstream(path) << text;
  return path;
}

struct Case {
  const char* name;
  unsigned dontPause;
};

class DownloadsPauseRecording : public ::testing::TestWithParam<Case> {};

TEST_P(DownloadsPauseRecording, FramesWhileATextureDownloads) {
  const Case c = GetParam();
  SlowServer server(1500);
  doctest::Recorder r(doctest::Recorder::Loader::Program);
  MovieSettings& s = r.doc().Settings();
  s.FrameRate = 25;
  s.DontPauseRec = c.dontPause;
  ASSERT_TRUE(r.Load(WriteScene(r.folder(), server.port())));
  ASSERT_TRUE(r.PumpUntil([&] { return r.doc().IsDownloading(); }, 5000));
  r.doc().ToggleRecord();
  ASSERT_TRUE(r.doc().StartPlay(true));
  r.PumpFor(600);
  ASSERT_TRUE(r.doc().IsDownloading());  // the server still holds the texture
  ASSERT_EQ(server.served(), 0);
  if (c.dontPause) {
    EXPECT_GT(r.doc().CapturedFrames(), 3u);
    EXPECT_FALSE(r.doc().IsPauseMarked());
  } else {
    EXPECT_EQ(r.doc().CapturedFrames(), 0u);
    EXPECT_TRUE(r.doc().IsPauseMarked());  // the Pause button shows marked meanwhile
  }
  // Once the download is over, recording goes on.
  ASSERT_TRUE(r.PumpUntil([&] { return !r.doc().IsDownloading(); }, 10000));
  const std::uint32_t before = r.doc().CapturedFrames();
  ASSERT_TRUE(r.PumpUntil([&] { return r.doc().CapturedFrames() >= before + 5; }, 10000));
  r.doc().Stop();
  doctest::Movie m = doctest::ReadMovie(r.doc().LastMovieFile(), 200, 48);
  ASSERT_TRUE(m.error.empty()) << m.error;
  // Frame-synchronous either way: frame n shows the box n frame periods on.
  ASSERT_GE(m.frames, 5);
  for (int n = 0; n < m.frames && n < 180; ++n)  // while the box is in the frame
    EXPECT_EQ(doctest::FirstBrightColumn(m, n, 24), static_cast<int>(std::ceil(10.25 + n - 0.5))) << n;
}

INSTANTIATE_TEST_SUITE_P(Setting, DownloadsPauseRecording,
                         ::testing::Values(Case{"paused", 0}, Case{"notPaused", 1}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
