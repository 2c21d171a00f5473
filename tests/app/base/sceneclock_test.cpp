#include <gtest/gtest.h>

#include "app/base/sceneclock.h"

namespace {

// A wall clock the test moves by hand.
struct FakeWall {
  double now = 1000.0;
  SceneClock::WallClock fn() {
    return [this] { return now; };
  }
};

TEST(SceneClock, RealTimeIntervalEndsExactlyAtItsLength) {
  FakeWall wall;
  SceneClock clock(wall.fn());
  clock.Start(500.0, 2.0, 0);  // 50 frames at 25 fps
  double t = 0;
  ASSERT_TRUE(clock.Query(t));  // first query starts the segment
  EXPECT_DOUBLE_EQ(t, 500.0);
  wall.now += 1.25;
  ASSERT_TRUE(clock.Query(t));
  EXPECT_DOUBLE_EQ(t, 501.25);
  wall.now += 0.9;  // passes the end: answers exactly origin + length, then stops
  ASSERT_TRUE(clock.Query(t));
  EXPECT_DOUBLE_EQ(t, 502.0);
  EXPECT_FALSE(clock.IsRunning());
  double untouched = -1;
  EXPECT_FALSE(clock.Query(untouched));
  EXPECT_EQ(untouched, -1);
  EXPECT_DOUBLE_EQ(clock.Stop(), 2.0);
}

TEST(SceneClock, PauseDoesNotAdvanceSceneTime) {
  FakeWall wall;
  SceneClock clock(wall.fn());
  clock.Start(0, 0, 0);
  double t = 0;
  clock.Query(t);
  wall.now += 3;
  clock.Query(t);
  EXPECT_DOUBLE_EQ(t, 3);
  clock.SetPaused(true);
  wall.now += 10;
  clock.Query(t);
  EXPECT_DOUBLE_EQ(t, 3);  // paused: the elapsed time stays
  clock.SetPaused(false);
  clock.Query(t);  // a new segment starts here
  EXPECT_DOUBLE_EQ(t, 3);
  wall.now += 2;
  clock.Query(t);
  EXPECT_DOUBLE_EQ(t, 5);
  EXPECT_DOUBLE_EQ(clock.Elapsed(), 5);
}

TEST(SceneClock, FixedStepSeekFinishesAfterTheExpectedQueries) {
  FakeWall wall;
  SceneClock clock(wall.fn());
  clock.Start(10.0, 3.0, 1.0 / 20);  // seek 3 s at 20 fps
  double t = 0;
  for (int i = 1; i <= 60; ++i) {
    ASSERT_TRUE(clock.IsRunning()) << "query " << i;
    ASSERT_TRUE(clock.Query(t));
    wall.now += 7;  // the wall clock plays no part
    EXPECT_NEAR(t, 10.0 + i * 0.05, 1e-12) << "query " << i;
  }
  // The 60th query reached the target exactly and stopped the clock.
  EXPECT_FALSE(clock.IsRunning());
  EXPECT_DOUBLE_EQ(t, 13.0);
  EXPECT_DOUBLE_EQ(clock.Stop(), 3.0);
}

TEST(SceneClock, StepsAfterAResumeStartFromThePausedTotal) {
  FakeWall wall;
  SceneClock clock(wall.fn());
  clock.Start(0, 0, 0.1);
  double t = 0;
  for (int i = 0; i < 3; ++i) clock.Query(t);
  clock.SetPaused(true);
  clock.Query(t);
  EXPECT_NEAR(t, 0.3, 1e-12);
  clock.SetPaused(false);
  clock.Query(t);
  EXPECT_NEAR(t, 0.4, 1e-12);
}

TEST(SceneClock, StartAndStopReturnThePreviousTotal) {
  FakeWall wall;
  SceneClock clock(wall.fn());
  EXPECT_DOUBLE_EQ(clock.Start(0, 0, 0.5), 0);
  double t;
  clock.Query(t);
  clock.Query(t);
  EXPECT_DOUBLE_EQ(clock.Start(0, 0, 0.5), 1.0);
  clock.Query(t);
  EXPECT_DOUBLE_EQ(clock.Stop(), 0.5);
  EXPECT_FALSE(clock.IsRunning());
  EXPECT_DOUBLE_EQ(clock.Elapsed(), 0);
}

}  // namespace
