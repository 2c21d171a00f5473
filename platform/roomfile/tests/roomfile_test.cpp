#include "roomfile/roomfile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

namespace {

class RoomFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/roomfile_XXXXXX";
    f.fd = mkstemp(pattern);
    ASSERT_GE(f.fd, 0);
    path = pattern;
  }
  void TearDown() override {
    if (limited) {
      setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, SIG_DFL);
    }
    close(f.fd);
    unlink(path.c_str());
  }
  // Limits this process's file size, as a quota or a full disk would.
  void LimitFileSize(rlim_t bytes) {
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    limit.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    limited = true;
  }
  std::int64_t SizeOnDisk() const {
    struct stat st {};
    return fstat(f.fd, &st) == 0 ? st.st_size : -1;
  }
  int Write(std::size_t bytes) {
    std::vector<std::uint8_t> data(bytes, 0x5A);
    return roomfile::WritePacket(&f, data.data(), static_cast<int>(bytes));
  }

  roomfile::RoomFile f;
  std::string path;
  rlimit saved{};
  bool limited = false;
};

TEST_F(RoomFileTest, RoomGrowsAheadOfTheDataAndIsGivenBack) {
  ASSERT_TRUE(roomfile::Reserve(f, 1));
  EXPECT_GE(f.reserved, roomfile::kIoBufferSize);
  EXPECT_EQ(SizeOnDisk(), f.reserved);
  ASSERT_EQ(Write(1000), 1000);
  EXPECT_EQ(f.end, 1000);
  // Seeking back and rewriting does not move the end.
  EXPECT_EQ(roomfile::Seek(&f, 10, SEEK_SET), 10);
  ASSERT_EQ(Write(20), 20);
  EXPECT_EQ(f.end, 1000);
  EXPECT_EQ(roomfile::Seek(&f, 0, AVSEEK_SIZE), 1000);
  // A large reservation takes a quarter more as its step.
  ASSERT_TRUE(roomfile::Reserve(f, 4 << 20));
  EXPECT_EQ(f.reserved, (4 << 20) + (1 << 20));
  ASSERT_TRUE(roomfile::GiveBackRoom(f));
  EXPECT_EQ(SizeOnDisk(), 1000);
}

TEST_F(RoomFileTest, ALimitRefusesTheReservationAndKeepsTheData) {
  LimitFileSize(300 << 10);
  ASSERT_EQ(Write(100 << 10), 100 << 10);
  // No room for a whole step: just what is asked for.
  ASSERT_TRUE(roomfile::Reserve(f, 280 << 10));
  EXPECT_EQ(f.reserved, 280 << 10);
  EXPECT_FALSE(roomfile::Reserve(f, 400 << 10));
  EXPECT_EQ(f.lastErrno, EFBIG);
  EXPECT_FALSE(f.failed) << "a refused reservation leaves the file writable";
  EXPECT_EQ(f.end, 100 << 10);
  // A write that goes over the limit fails the file for good.
  roomfile::Seek(&f, 0, SEEK_END);
  EXPECT_LT(Write(300 << 10), 0);
  EXPECT_TRUE(f.failed);
  EXPECT_EQ(Write(10), AVERROR(EFBIG));
}

}  // namespace
