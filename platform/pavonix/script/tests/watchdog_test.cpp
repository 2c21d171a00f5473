// The resident size the memory budgets are measured with.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "../src/watchdog.h"

namespace pavonix::script {
namespace {

TEST(ResidentBytes, FollowsMemoryTheProcessTouches) {
  const std::size_t before = ResidentBytes();
  ASSERT_GT(before, std::size_t(1) << 20);
  const std::size_t size = std::size_t(64) << 20;
  std::unique_ptr<char[]> block(new char[size]);
  std::memset(block.get(), 1, size);
  const std::size_t after = ResidentBytes();
  EXPECT_GE(after, before + (size * 3) / 4) << before << " -> " << after;
  EXPECT_LT(after, before + size * 2) << before << " -> " << after;
  EXPECT_EQ(block[size - 1], 1);
}

}  // namespace
}  // namespace pavonix::script
