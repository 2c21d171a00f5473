// Encoder threads: every compressor makes the same movie twice and whatever CPUs
// the process may run on.
#include <fstream>

#include "cpuaffinity.h"
#include "probe.h"

using namespace qttest;
using testsupport::CpusAllowed;
using testsupport::OneCpu;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class EncoderThreads : public Toolbox {};

TEST_F(EncoderThreads, SameMovieTwiceAndOnOneCpuAsOnAll) {
  if (CpusAllowed() < 2) GTEST_SKIP() << "the process may run on one CPU only: nothing to compare";
  const CodecType types[] = {
      FOUR_CHAR_CODE('r', 'l', 'e', ' '), FOUR_CHAR_CODE('a', 'p', 'c', 'n'),
      FOUR_CHAR_CODE('c', 'v', 'i', 'd'), FOUR_CHAR_CODE('a', 'v', 'c', '1'),
      FOUR_CHAR_CODE('m', 'p', '4', 'v'), FOUR_CHAR_CODE('r', 'a', 'w', ' '),
      FOUR_CHAR_CODE('j', 'p', 'e', 'g'), FOUR_CHAR_CODE('p', 'n', 'g', ' '),
      FOUR_CHAR_CODE('S', 'V', 'Q', '1'),
  };
  for (const CodecType type : types) {
    const std::string name{static_cast<char>(type >> 24), static_cast<char>(type >> 16),
                           static_cast<char>(type >> 8), static_cast<char>(type)};
    SCOPED_TRACE(name);
    RecordingRequest r;
    r.type = type;
    // Tall enough for every encoder to cut the frame into as many pieces as it has threads.
    r.width = 320;
    r.height = 240;
    r.frames = 8;
    r.keyFrameRate = 4;
    const std::string allPath = folder_.File("all.mov"), againPath = folder_.File("again.mov"),
                      onePath = folder_.File("one.mov");
    const Recording all = Record(allPath, r);
    ASSERT_EQ(all.beginError, noErr);
    ASSERT_EQ(all.frameError, noErr);
    const Recording again = Record(againPath, r);
    Recording one;
    {
      OneCpu limit;
      ASSERT_TRUE(limit.Active());
      one = Record(onePath, r);
    }
    ASSERT_EQ(one.frameError, noErr);
    EXPECT_EQ(one.sizes, all.sizes);
    EXPECT_TRUE(ReadAll(againPath) == ReadAll(allPath)) << "the movie differs between two runs";
    EXPECT_TRUE(ReadAll(onePath) == ReadAll(allPath)) << "the movie differs on one CPU";
  }
}

}  // namespace
