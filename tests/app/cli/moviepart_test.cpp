// Frame ranges and the texts by which parts of a movie know their place.
#include <gtest/gtest.h>

#include "app/cli/commandline.h"
#include "app/cli/moviepart.h"

namespace {

TEST(FrameRange, BothFormsResolveAgainstTheMovie) {
  struct Case {
    const char* text;
    std::uint32_t total;
    bool ok;
    std::uint32_t first, last;
  };
  // Share K of N counts from zero and starts at total * K / N rounded down. With 50 frames, 1/4
  // starts at 12 (12.5) and ends at 24, just before 2/4 starts at 25. With 2 frames, 0/3 would
  // start and end at 0 and so is refused, while 2/3 holds frame 1.
  const Case cases[] = {
      {"0-49", 50, true, 0, 49},    {"20-34", 50, true, 20, 34}, {"7-7", 50, true, 7, 7},
      {"40-50", 50, false, 0, 0},   {"50-50", 50, false, 0, 0},  {"5-3", 50, false, 0, 0},
      {"0/4", 50, true, 0, 11},     {"1/4", 50, true, 12, 24},   {"3/4", 50, true, 37, 49},
      {"0/1", 50, true, 0, 49},     {"4/4", 50, false, 0, 0},    {"0/3", 2, false, 0, 0},  // an empty range
      {"2/3", 2, true, 1, 1},       {"-1-3", 50, false, 0, 0},   {"1-", 50, false, 0, 0},
      {"a-b", 50, false, 0, 0},     {"0/0", 50, false, 0, 0},    {"", 50, false, 0, 0},
      {"9999999999-1", 50, false, 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<FrameRange> r = ResolveFrameRange(c.text, c.total);
    EXPECT_EQ(r.has_value(), c.ok) << c.text << " of " << c.total;
    // A wrong outcome is already reported above; this keeps an empty result from being read.
    if (r && c.ok) {
      EXPECT_EQ(r->first, c.first) << c.text;
      EXPECT_EQ(r->last, c.last) << c.text;
    }
  }
  // K/N ranges cover every frame once, whatever the split.
  for (std::uint32_t total : {1u, 7u, 50u, 1001u}) {
    for (std::uint32_t n : {1u, 2u, 3u, 4u, 8u}) {
      // The first frame not yet covered. Each range has to begin right there, so a gap and an
      // overlap both fail. 7 frames in 3 shares go 0-1, 2-3, 4-6 and leave 7 here.
      std::uint32_t next = 0;
      for (std::uint32_t k = 0; k < n; ++k) {
        const auto r = ResolveFrameRange(std::to_string(k) + "/" + std::to_string(n), total);
        // Skipping leaves `next` alone, so the following share must still continue from it: 1
        // frame in 8 shares is found in 7/8.
        if (!r) continue;  // more ranges than frames
        EXPECT_EQ(r->first, next) << k << "/" << n << " of " << total;
        next = r->last + 1;
      }
      EXPECT_EQ(next, total) << n << " ranges of " << total;
    }
  }
}

TEST(MoviePart, TagsReadBackAndOthersAreRefused) {
  const MoviePart part{20, 34, 50, MovieDigest({"scene.wrl", "25"})};
  const std::string tag = MoviePartTag(part);
  const std::optional<MoviePart> back = ParseMoviePartTag(tag);
  ASSERT_TRUE(back) << tag;
  EXPECT_EQ(back->first, 20u);
  EXPECT_EQ(back->last, 34u);
  EXPECT_EQ(back->total, 50u);
  EXPECT_EQ(back->movie, part.movie);
  // The tag must match to its last character. The two handwritten tags have a full 16-digit
  // digest, so their ranges are at fault: one runs backwards, the other ends at 50 where the last
  // frame is 49.
  for (const std::string& bad :
       {std::string(), std::string("a comment"), tag + " ", tag.substr(0, tag.size() - 1),
        std::string("Reelwright part 30-20 of 50, movie 0123456789abcdef"),
        std::string("Reelwright part 20-50 of 50, movie 0123456789abcdef")})
    EXPECT_FALSE(ParseMoviePartTag(bad)) << bad;
  // The digest tells movies apart by every text and by where one ends.
  EXPECT_EQ(MovieDigest({"ab", "c"}), MovieDigest({"ab", "c"}));
  EXPECT_NE(MovieDigest({"ab", "c"}), MovieDigest({"a", "bc"}));
  EXPECT_NE(MovieDigest({"scene.wrl", "25"}), MovieDigest({"scene.wrl", "24"}));
  EXPECT_EQ(MovieDigest({}).size(), 16u);
}

TEST(MoviePart, RangeAndJoinOptions) {
  CliOptions join;
  ASSERT_TRUE(ParseCommandLine({"--join", "b.avi", "a.avi", "--output", "m.avi"}, join, nullptr));
  EXPECT_EQ(join.action, CliOptions::Action::Join);
  // The parts stay in the order given, not sorted by name.
  EXPECT_EQ(join.parts, (std::vector<std::string>{"b.avi", "a.avi"}));
  CliOptions range;
  // The range is kept as text; ResolveFrameRange needs the movie's total to turn it into frames.
  ASSERT_TRUE(ParseCommandLine({"--record", "a.wrl", "--range", "2/8"}, range, nullptr));
  EXPECT_EQ(range.range, "2/8");
  // "5-3" and "4/4" are wrong for a movie of any length, so they are refused before a total is
  // known.
  const std::vector<std::vector<std::string>> refused = {
      {"--join", "--output", "m.avi"},
      {"--join", "a.avi"},
      {"--record", "a.wrl", "--range", "5-3"},
      {"--record", "a.wrl", "--range", "4/4"},
      {"--record", "a.wrl", "--range", "x"},
      {"--export", "a.wrl", "--time", "1", "--output", "f.png", "--range", "0-1"},
  };
  for (const auto& args : refused) {
    CliOptions o;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(args, o, &error)) << args.back();
    EXPECT_FALSE(error.empty()) << args.back();
  }
}

}  // namespace
