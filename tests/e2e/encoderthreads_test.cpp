// A movie does not depend on the machine: the program recording the same scene on one
// CPU and on all of them writes the same bytes, for the encoders that share their work
// between threads.
#include "cpuaffinity.h"
#include "e2e.h"

namespace {

using namespace e2e;

class EncoderThreads : public ProgramTest {
 protected:
  Result Record(const QString& output, const QString& codec) {
    return Run({"--record", "built-in:Orbits", "--frames", "12", "--fps", "25", "--size", "320x240",
                "--codec", codec, "--output", output});
  }
};

TEST_F(EncoderThreads, OneCpuAndAllMakeTheSameMovie) {
  if (testsupport::CpusAllowed() < 2)
    GTEST_SKIP() << "the process may run on one CPU only: nothing to compare";
  struct Case {
    const char* codec;
    const char* extension;
  };
  const Case cases[] = {
      {"MPEG-4 Part 2", "avi"},    {"H.264 (x264)", "avi"}, {"FFV1", "avi"}, {"H.264", "mov"},
      {"Apple ProRes 422", "mov"}, {"H.264", "mp4"},        {"FFV1", "mkv"}, {"AV1", "webm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " ." + c.extension);
    const QString all = Path(QString("all.") + c.extension), one = Path(QString("one.") + c.extension);
    const Result onAll = Record(all, c.codec);
    ASSERT_EQ(onAll.status, 0) << onAll.Describe();
    Result onOne;
    {
      // The program starts from this thread and keeps its single CPU.
      testsupport::OneCpu limit;
      ASSERT_TRUE(limit.Active());
      onOne = Record(one, c.codec);
    }
    ASSERT_EQ(onOne.status, 0) << onOne.Describe();
    const QByteArray a = ReadBytes(all), b = ReadBytes(one);
    EXPECT_FALSE(a.isEmpty());
    EXPECT_TRUE(a == b) << "on all CPUs " << a.size() << " bytes, on one " << b.size();
  }
}

}  // namespace
