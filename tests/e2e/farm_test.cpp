// The render farm for real: a one-node Slurm cluster started for the test in a folder
// of its own (munge and the two Slurm daemons), scripts/farm-slurm submitting one array
// task per frame range and the join after them, and the joined movie compared frame by
// frame with one whole recording. Skipped, with the reason, where the daemons cannot
// run (not root, Slurm not installed, the node never idle).
#include "e2e.h"

#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace e2e {
namespace {

QString Source(const QString& path) { return QString(REELWRIGHT_SOURCE_DIR) + "/" + path; }

// A port nobody listens on now.
unsigned FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  unsigned port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

class Farm : public ProgramTest {
protected:
  void TearDown() override {
    if (started_) {
      QProcess stop;
      stop.start(Source("tests/e2e/slurm-cluster"), {"stop", Path("slurm")});
      stop.waitForFinished(20000);
    }
    ProgramTest::TearDown();
  }

  // Starts the cluster; false (with the reason) when it cannot run here.
  bool StartCluster(std::string* why) {
    const unsigned controller = FreePort(), node = FreePort();
    QProcess start;
    start.start(Source("tests/e2e/slurm-cluster"),
                {"start", Path("slurm"), QString::number(controller), QString::number(node)});
    if (!start.waitForFinished(60000)) {
      start.kill();
      *why = "the cluster did not start within a minute";
      return false;
    }
    started_ = true;
    const QString said = QString::fromUtf8(start.readAllStandardOutput()).trimmed();
    if (start.exitCode() != 0 || said != "ready") {
      *why = said.isEmpty() ? QString::fromUtf8(start.readAllStandardError()).toStdString() : said.toStdString();
      return false;
    }
    env_.insert("SLURM_CONF", Path("slurm/etc/slurm.conf"));
    return true;
  }

  // Waits until the cluster's queue is empty; false after `seconds`.
  bool WaitForQueue(int seconds) {
    for (int i = 0; i < seconds * 5; ++i) {
      const Result q = Run({"-h"}, {.extraEnv = env_, .program = "squeue"});
      if (q.status == 0 && QString::fromStdString(q.out).trimmed().isEmpty()) return true;
      QThread::msleep(200);
    }
    return false;
  }

  QProcessEnvironment env_;
  bool started_ = false;
};

TEST_F(Farm, FourTasksAndAJoinGiveTheFramesOfOneRecording) {
  std::string why;
  if (!StartCluster(&why)) GTEST_SKIP() << "no Slurm cluster here: " << why;
  const QStringList movie = {"--frames", "40", "--fps", "10", "--size", "96x64", "--codec", "FFV1"};
  const Result whole = Run(QStringList{"--record", SceneFile(), "--output", Path("whole.avi")} + movie);
  ASSERT_EQ(whole.status, 0) << whole.Describe();

  const Result submitted = Run(QStringList{"--tasks", "4", "--program", Program(), SceneFile(), Path("farm.avi")} + movie,
                               {.extraEnv = env_, .program = Source("scripts/farm-slurm")});
  ASSERT_EQ(submitted.status, 0) << submitted.Describe();
  EXPECT_NE(submitted.out.find("array job "), std::string::npos) << submitted.out;
  EXPECT_NE(submitted.out.find("join job "), std::string::npos) << submitted.out;
  ASSERT_TRUE(WaitForQueue(180)) << "the jobs did not end within three minutes";

  const QString log = QString::fromUtf8(ReadBytes(Path("farm.avi.parts/join.log")));
  EXPECT_TRUE(log.contains("joined 4 parts, 40 frames")) << log.toStdString();
  const QStringList expected = FrameSums(Path("whole.avi"));
  const QStringList joined = FrameSums(Path("farm.avi"));
  ASSERT_EQ(expected.size(), 40);
  ASSERT_EQ(joined.size(), 40) << QString::fromUtf8(ReadBytes(Path("farm.avi.parts/task-0.log"))).toStdString();
  for (qsizetype n = 0; n < expected.size(); ++n) EXPECT_TRUE(joined[n] == expected[n]) << "frame " << n << " differs";
}

}  // namespace
}  // namespace e2e
