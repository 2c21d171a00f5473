/*
 * Pins down the two directions between a number of seconds and its clock text. One table fixes the
 * text for given seconds, with rounding, wrap and odd numbers; two more fix which typed texts are
 * read, and as what, and which are refused. The last test chains both functions, so a change to
 * one that the other doesn't follow shows up there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/base/timetext.h"

namespace {

TEST(TimeText, FormatsSecondsAsHoursMinutesSecondsHundredths) {
  const std::pair<double, const char*> cases[] = {
      {0, "00:00:00.00"},
      {0.004, "00:00:00.00"},
      {0.005, "00:00:00.01"},
      {0.5, "00:00:00.50"},
      {12, "00:00:12.00"},
      {59.99, "00:00:59.99"},
      {90.05, "00:01:30.05"},
      {3599.5, "00:59:59.50"},
      {3725.5, "01:02:05.50"},
      {86399.25, "23:59:59.25"},
      {99 * 3600 + 59 * 60 + 59.5, "99:59:59.50"},
      {100 * 3600 + 61.5, "00:01:01.50"},  // hours wrap at 100
      // A rounding up to the next second carries into the seconds and beyond.
      {59.999, "00:01:00.00"},
      {0.996, "00:00:01.00"},
      {3599.999, "01:00:00.00"},
      {99 * 3600 + 3599.999, "00:00:00.00"},
      // Times the program never has show as zero rather than as nonsense.
      {-1, "00:00:00.00"},
      {std::numeric_limits<double>::quiet_NaN(), "00:00:00.00"},
      {std::numeric_limits<double>::infinity(), "00:00:00.00"},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(FormatTime(t), want) << t;

  // Huge times stay well-formed.
  EXPECT_EQ(FormatTime(1e300).size(), 11u);
}

TEST(TimeText, ParsesTypedTimes) {
  // Digits after the point count whole hundredths: ".5" is 5 * 0.01 = 0.05, while "1:30.50" is
  // 90.5. An empty field counts as zero, so "2::" is two hours, 7200 seconds.
  const std::pair<const char*, double> good[] = {
      {"12", 12},
      {"0", 0},
      {"59", 59},
      {"1:30", 90},
      {"1:30.5", 90 + 5 * 0.01},
      {"1:30.50", 90.5},
      {"01:02:05.50", 3725.5},
      {"99:59:59.99", 99 * 3600 + 59 * 60 + 59 + 99 * 0.01},
      {"5.25", 5.25},
      {".5", 0.05},
      {"5.", 5},
      {":30", 30},
      {"2::", 7200},
      {"  1 : 30 . 5  ", 90.05},
      {"\t12\t", 12},
      {"   ", 0},
      // Before the hours anything goes.
      {"x 01:00:00", 3600},
      {"123:00:00", 23 * 3600},
      {"1:00:00:00", 0},
  };
  for (const auto& [text, want] : good) {
    std::optional<double> got = ParseTime(text);
    ASSERT_TRUE(got.has_value()) << "'" << text << "'";
    EXPECT_DOUBLE_EQ(*got, want) << "'" << text << "'";
  }

  // Text in front is ignored just where hours are given: "123:00:00" reads as 23 hours, but "123"
  // and "100:00" are refused.
  const char* bad[] = {
      "",       "75",     "100",    "1:75",    "60:00", "1:60:00", "123",   "1.2.3",
      "1:2.3.4", "a",      "12a",    "1-30",    "1;30",  "1 2",     "100:00", "1:100",
  };
  for (const char* text : bad) EXPECT_FALSE(ParseTime(text).has_value()) << "'" << text << "'";
}

TEST(TimeText, FormattedTimesReadBack) {
  for (double t : {0.0, 0.01, 1.5, 59.99, 90.05, 3725.5, 45296.78, 359999.99}) {
    std::optional<double> back = ParseTime(FormatTime(t));
    ASSERT_TRUE(back.has_value()) << t;
    // Formatting rounds to the nearest hundredth, so reading back may be off by half of one.
    EXPECT_NEAR(*back, t, 0.005) << t;
    EXPECT_EQ(FormatTime(*back), FormatTime(t));
  }
}

}  // namespace
