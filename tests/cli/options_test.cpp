// Parsing the command line: what each option sets and which arguments are refused.
#include <gtest/gtest.h>

#include "commandline.h"

namespace {

bool Parse(std::vector<std::string> args, CliOptions& o, std::string* error = nullptr) {
  return ParseCommandLine(args, o, error);
}

TEST(CliOptions, RecordWithEveryOption) {
  CliOptions o;
  ASSERT_TRUE(Parse({"--record", "a.wrl", "--output", "out/m.mov", "--codec", "Motion JPEG", "--seconds", "4",
                     "--fps=25", "--size", "640x480", "--antialias", "--start", "1.5", "--quality", "7000",
                     "--keyframes", "10", "--watermark", "w.png", "--watermark-pos", "-10,20",
                     "--watermark-alpha", "128", "--info", "title=A, b,author=Me,description=x=y"},
                    o));
  EXPECT_EQ(o.action, CliOptions::Action::Record);
  EXPECT_EQ(o.scene, "a.wrl");
  EXPECT_EQ(o.output, "out/m.mov");
  ASSERT_TRUE(o.format);
  EXPECT_EQ(*o.format, FORMAT_QUICKTIME);  // from the extension
  EXPECT_EQ(o.codec, "Motion JPEG");
  EXPECT_EQ(o.seconds, 4u);
  EXPECT_FALSE(o.frames);
  EXPECT_EQ(o.fps, 25u);
  EXPECT_EQ(o.width, 640u);
  EXPECT_EQ(o.height, 480u);
  EXPECT_TRUE(o.antialias);
  EXPECT_EQ(o.start, 1.5);
  EXPECT_EQ(o.quality, 7000u);
  EXPECT_EQ(o.keyframes, 10u);
  EXPECT_EQ(o.watermark, "w.png");
  EXPECT_EQ(o.watermarkX, -10);
  EXPECT_EQ(o.watermarkY, 20);
  EXPECT_EQ(o.watermarkAlpha, 128);
  ASSERT_TRUE(o.info);
  EXPECT_EQ(o.info->Title, "A, b");
  EXPECT_EQ(o.info->Author, "Me");
  EXPECT_EQ(o.info->Copyright, "");
  EXPECT_EQ(o.info->Description, "x=y");
}

TEST(CliOptions, FormatFromOptionBeatsTheExtension) {
  CliOptions o;
  ASSERT_TRUE(Parse({"--record", "a.wrl", "--format", "images", "--output", "frames.avi"}, o));
  EXPECT_EQ(o.format, FORMAT_IMAGE_SEQUENCE);
  CliOptions p;
  ASSERT_TRUE(Parse({"--record", "a.wrl", "--output", "folder/plain"}, p));
  EXPECT_FALSE(p.format);  // the stored format stays
}

TEST(CliOptions, OtherActions) {
  CliOptions a, b, c, d;
  ASSERT_TRUE(Parse({"--export", "a.wrl", "--time", "2", "--output", "f.PNG"}, a));
  EXPECT_EQ(a.action, CliOptions::Action::Export);
  EXPECT_EQ(a.time, 2.0);
  ASSERT_TRUE(Parse({"--list-codecs", "wmv"}, b));
  EXPECT_EQ(b.formatName, "wmv");
  ASSERT_TRUE(Parse({"--help"}, c));
  EXPECT_EQ(c.action, CliOptions::Action::Help);
  ASSERT_TRUE(Parse({"--version"}, d));
  EXPECT_EQ(d.action, CliOptions::Action::Version);
}

TEST(CliOptions, RefusedArguments) {
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"a.wrl"},
      {"--bogus"},
      {"--record"},
      {"--record", "a.wrl", "--export", "b.wrl"},
      {"--record", "a.wrl", "--fps", "0"},
      {"--record", "a.wrl", "--fps", "101"},
      {"--record", "a.wrl", "--fps", "2x"},
      {"--record", "a.wrl", "--size", "10x10"},
      {"--record", "a.wrl", "--size", "640"},
      {"--record", "a.wrl", "--frames", "5", "--seconds", "2"},
      {"--record", "a.wrl", "--frames", "0"},
      {"--record", "a.wrl", "--frames", "32001"},
      {"--record", "a.wrl", "--quality", "10001"},
      {"--record", "a.wrl", "--start", "-1"},
      {"--record", "a.wrl", "--start", "nan"},
      {"--record", "a.wrl", "--start", "360000"},  // beyond the longest seek, 99:59:59.99
      {"--export", "a.wrl", "--time", "1e6", "--output", "f.png"},
      {"--record", "a.wrl", "--format", "gif"},
      {"--record", "a.wrl", "--watermark-alpha", "100"},
      {"--record", "a.wrl", "--watermark", "w.png", "--watermark-alpha", "257"},
      {"--record", "a.wrl", "--watermark", "w.png", "--watermark-pos", "1;2"},
      {"--record", "a.wrl", "--info", "rating=5"},
      {"--export", "a.wrl", "--output", "f.png"},
      {"--export", "a.wrl", "--time", "1"},
      {"--export", "a.wrl", "--time", "1", "--output", "f.gif"},
      {"--list-codecs", "gif"},
      {"--record", "a.wrl", "--epoch", "-5"},
      {"--record", "a.wrl", "--epoch", "nan"},
      {"--record", "a.wrl", "--epoch", "yesterday"},
      {"--record", "a.wrl", "--epoch", "1e13"},
      {"--export", "a.wrl", "--time", "1", "--output", "f.png", "--epoch"},
  };
  for (const auto& args : refused) {
    CliOptions o;
    std::string error;
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_FALSE(Parse(args, o, &error)) << joined;
    EXPECT_FALSE(error.empty()) << joined;
  }
}

TEST(CliOptions, FramesAndSecondsExcludeEachOther) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--record", "a.wrl", "--frames", "5", "--seconds", "2"},
           {"--record", "a.wrl", "--seconds", "2", "--frames", "5"}}) {
    CliOptions o;
    std::string error;
    EXPECT_FALSE(Parse(args, o, &error));
    EXPECT_NE(error.find("--frames"), std::string::npos) << error;
    EXPECT_NE(error.find("--seconds"), std::string::npos) << error;
    EXPECT_EQ(error.find("unknown"), std::string::npos) << error;
  }
}

TEST(CliOptions, TheLongestSeekIsAccepted) {
  CliOptions o;
  ASSERT_TRUE(Parse({"--record", "a.wrl", "--start", "359999.99"}, o));
  EXPECT_DOUBLE_EQ(*o.start, 359999.99);
}

TEST(CliOptions, EpochTakesSecondsOrNow) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0", "0"}, {"946684800", "946684800"}, {"1700000000.5", "1700000000.5"}, {"now", "now"}, {"Now", "now"}};
  for (const auto& [given, kept] : cases) {
    CliOptions o;
    ASSERT_TRUE(Parse({"--export", "a.wrl", "--time", "2", "--output", "f.png", "--epoch", given}, o)) << given;
    EXPECT_EQ(o.epoch, kept);
  }
  CliOptions none;
  ASSERT_TRUE(Parse({"--record", "a.wrl"}, none));
  EXPECT_TRUE(none.epoch.empty());  // the stored origin then
}

}  // namespace
