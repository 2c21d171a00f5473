// Parsing the command line: what each option sets and which arguments are refused.
#include <gtest/gtest.h>

#include "app/cli/commandline.h"

namespace {

// Takes the arguments by value so that a test can pass a braced list, and leaves the error out
// where a test has no use for it.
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
  // Stops here when no format was set, as the next line reads through the optional.
  ASSERT_TRUE(o.format);
  EXPECT_EQ(*o.format, FORMAT_QUICKTIME);  // from the extension
  EXPECT_EQ(o.codec, "Motion JPEG");
  // The value may follow as its own argument, as here, or after an equals sign, as with --fps=25
  // below.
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
  // A comma ends a value just where another key follows, so "A, b" stays whole. Likewise the first
  // equals sign splits key from value, which leaves "x=y" as the description.
  EXPECT_EQ(o.info->Title, "A, b");
  EXPECT_EQ(o.info->Author, "Me");
  EXPECT_EQ(o.info->Copyright, "");
  EXPECT_EQ(o.info->Description, "x=y");
}

TEST(CliOptions, FormatFromOptionBeatsTheExtension) {
  CliOptions o;
  ASSERT_TRUE(Parse({"--record", "a.wrl", "--format", "images", "--output", "frames.avi"}, o));
  // Comparing the optional itself needs no check before it: an empty one equals no format and
  // fails the test.
  EXPECT_EQ(o.format, FORMAT_IMAGE_SEQUENCE);
  CliOptions p;
  ASSERT_TRUE(Parse({"--record", "a.wrl", "--output", "folder/plain"}, p));
  EXPECT_FALSE(p.format);  // the stored format stays
}

TEST(CliOptions, OtherActions) {
  CliOptions a, b, c, d;
  // The extension is matched in any case, so "f.PNG" is a valid image name.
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

// "/checkquicktime" counts only as the first argument, in any case;
// --check-quicktime is an action of its own.
TEST(CliOptions, QuickTimeCheck) {
  CliOptions o;
  ASSERT_TRUE(Parse({"--check-quicktime"}, o));
  EXPECT_EQ(o.action, CliOptions::Action::CheckQuickTime);
  CliOptions both;
  EXPECT_FALSE(Parse({"--check-quicktime", "--record", "a.wrl"}, both));
  EXPECT_FALSE(Parse({"--check-quicktime=yes"}, both));
  struct Case {
    std::vector<std::string> args;
    bool check;
  };
  // Arguments after the switch don't matter, but a longer word that begins with it is no match.
  // The last case leaves just the program's name, so the function has to look at the count before
  // it reads argv[1].
  const Case cases[] = {{{"/checkquicktime"}, true},       {{"/CHECKQUICKTIME", "x"}, true},
                        {{"/CheckQuickTime"}, true},       {{"--help", "/checkquicktime"}, false},
                        {{"/checkquicktimes"}, false},     {{}, false}};
  for (const Case& c : cases) {
    // The pointers refer to strings held by `c.args`, which outlive the call. No null pointer
    // closes this array, so the count alone tells where it ends.
    std::vector<char*> argv{const_cast<char*>("reelwright")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    EXPECT_EQ(IsQuickTimeCheckSwitch(static_cast<int>(argv.size()), argv.data()), c.check) << argv.size();
  }
}

TEST(CliOptions, RefusedArguments) {
  // Several rows sit one step beyond a limit, such as 101 for --fps and 32001 for --frames; moving
  // a limit means moving its row. --watermark-alpha 100 fails for another reason: no --watermark
  // goes with it. A row should hold one mistake, or it can pass on account of the wrong one.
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
    // Made anew for each row, so a message left by an earlier row can't satisfy the check that a
    // refusal explains itself.
    std::string error;
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_FALSE(Parse(args, o, &error)) << joined;
    EXPECT_FALSE(error.empty()) << joined;
  }
}

TEST(CliOptions, FramesAndSecondsExcludeEachOther) {
  // Both orders are tried because the clash has to be noticed whichever option comes second.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--record", "a.wrl", "--frames", "5", "--seconds", "2"},
           {"--record", "a.wrl", "--seconds", "2", "--frames", "5"}}) {
    CliOptions o;
    std::string error;
    EXPECT_FALSE(Parse(args, o, &error));
    EXPECT_NE(error.find("--frames"), std::string::npos) << error;
    EXPECT_NE(error.find("--seconds"), std::string::npos) << error;
    // The second option is a known one, so the message must be about the pair and not call it
    // unknown.
    EXPECT_EQ(error.find("unknown"), std::string::npos) << error;
  }
}

TEST(CliOptions, TheLongestSeekIsAccepted) {
  CliOptions o;
  // 99 * 3600 + 59 * 60 + 59.99 = 359999.99, the last time that two digits of hours can show. The
  // refused 360000 is one hundredth further.
  ASSERT_TRUE(Parse({"--record", "a.wrl", "--start", "359999.99"}, o));
  EXPECT_DOUBLE_EQ(*o.start, 359999.99);
}

TEST(CliOptions, EpochTakesSecondsOrNow) {
  // Each pair is the text given and the text kept. Numbers stay exactly as typed, while "Now" is
  // stored in lower case.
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

namespace {

// Each trap a new user walks into: the message says what is wrong and what would be
// right, in words of its own.
TEST(CliOptions, MessagesSayWhatIsWrongAndWhatWouldBeRight) {
  struct Case {
    std::vector<std::string> args;
    std::vector<const char*> said;  // every one of these is in the message
    const char* notSaid;            // and this is not
  };
  // In the second case the word after --record begins with two dashes, so it is not taken as the
  // scene. The complaint must then be the missing value, and not go on to call the 5 an unknown
  // option. The misspelt "--recrod" is close enough to get a suggestion; "--zzzzzzzz" resembles
  // nothing and must get none.
  const Case cases[] = {
      {{"scene.wrl"}, {"no display", "--record scene.wrl"}, "unknown option"},
      {{"--record", "--frames", "5"}, {"--record needs a value", "a scene"}, "unknown option 5"},
      {{"--record", "a.wrl", "--watermark-pos", "1,2"}, {"--watermark-pos needs --watermark FILE"}, "needs a value"},
      {{"--record", "a.wrl", "--watermark-alpha", "9"}, {"--watermark-alpha needs --watermark FILE"}, "needs a value"},
      {{"--recrod", "a.wrl"}, {"unknown option --recrod", "did you mean --record?"}, nullptr},
      {{"-record", "a.wrl"}, {"did you mean --record?"}, nullptr},
      {{"--zzzzzzzz"}, {"unknown option --zzzzzzzz", "--help"}, "did you mean"},
      {{"--record", "a.wrl", "--antialias", "extra"}, {"--antialias takes no value", "extra"}, nullptr},
      {{"--record", "a.wrl", "--fit=yes"}, {"--fit takes no value", "yes"}, nullptr},
      {{"--record", "a.wrl", "--fps", "0"}, {"bad value for --fps: 0", "1 to 100"}, nullptr},
      {{"--record", "a.wrl", "--size", "10x10"}, {"bad value for --size: 10x10", "32 to 4096"}, nullptr},
      {{"--record", "a.wrl", "--seconds", "0"}, {"bad value for --seconds: 0", "1.5"}, nullptr},
      {{"--record", "a.wrl", "--seconds", "nan"}, {"bad value for --seconds"}, nullptr},
      {{"--record", "a.wrl", "--seconds", "32000.5"}, {"bad value for --seconds"}, nullptr},
      {{"--record", "a.wrl", "--export", "b.wrl"}, {"--record and --export exclude each other"}, "unknown"},
      {{"--record", "a.wrl", "--viewpoint"}, {"--viewpoint needs a value", "description"}, nullptr},
      {{"--record", "a.wrl", "b.wrl"}, {"b.wrl is not an option"}, nullptr},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    // Adds the arguments to each failure reported in this turn of the loop.
    SCOPED_TRACE(joined);
    CliOptions o;
    std::string error;
    EXPECT_FALSE(Parse(c.args, o, &error));
    // Looks for fragments, so the wording around them may change freely.
    for (const char* text : c.said) EXPECT_NE(error.find(text), std::string::npos) << error;
    // Null means there is nothing to rule out, and searching for a null pointer would be
    // undefined.
    if (c.notSaid) {
      EXPECT_EQ(error.find(c.notSaid), std::string::npos) << error;
    }
  }
}

TEST(CliOptions, SecondsTakeDecimalsAndViewpointsAndFitAreKept) {
  CliOptions o;
  ASSERT_TRUE(Parse({"--record", "a.wrl", "--seconds", "1.5", "--viewpoint", "Front door", "--fit"}, o));
  ASSERT_TRUE(o.seconds);
  EXPECT_DOUBLE_EQ(*o.seconds, 1.5);
  EXPECT_EQ(o.viewpoint, "Front door");
  EXPECT_TRUE(o.fit);
  // A value that begins with a single dash is a value.
  CliOptions p;
  // Compare "--record --frames" in the cases above, where two dashes mark the next option and
  // leave the value missing.
  ASSERT_TRUE(Parse({"--record", "a.wrl", "--watermark", "w.png", "--watermark-pos", "-5,-6"}, p));
  EXPECT_EQ(p.watermarkX, -5);
}

TEST(CliOptions, SecondsBecomeTheNearestFrameCount) {
  struct Case {
    double seconds;
    std::uint32_t fps, frames;
  };
  // 1.5 s at 25 frames a second is 37.5 and rounds up to 38. 0.01 s at 20 is 0.2 and gives 0, so a
  // caller has to be ready for no frames at all.
  for (const Case& c : {Case{1.5, 25, 38}, Case{1.5, 20, 30}, Case{0.04, 25, 1}, Case{0.01, 20, 0},
                        Case{2, 25, 50}, Case{32000, 100, 3200000}}) {
    EXPECT_EQ(FramesForSeconds(c.seconds, c.fps), c.frames) << c.seconds << " s at " << c.fps;
  }
}

}  // namespace

#include <regex>

#include "app/cli/clitexts.h"

namespace {

// Every option the usage text names is one the parser knows (an option added to the
// parser but not to its list would be refused as unknown).
TEST(CliOptions, EveryOptionOfTheUsageIsKnown) {
  const std::string usage = CliText(clitext::Usage);
  // Two dashes, a lower-case letter, then letters and dashes. An option spelt with a digit or a
  // capital would be cut short here and looked up under the wrong name.
  const std::regex option("--[a-z][a-z-]*");
  int seen = 0;
  // The iterator keeps pointers to the text and the regex, so both are named variables that
  // outlive the loop.
  for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option); it != std::sregex_iterator(); ++it) {
    const std::string name = it->str();
    CliOptions o;
    std::string error;
    // The result is ignored on purpose: an option given alone may well be refused for lack of a
    // value or a scene. What counts is that its name is recognised.
    Parse({name}, o, &error);
    EXPECT_EQ(error.find("unknown option"), std::string::npos) << name << ": " << error;
    ++seen;
  }
  // Guards against an empty pass: if the usage text or the pattern changed so that nothing
  // matched, the loop would check nothing. Repeated mentions count too.
  EXPECT_GT(seen, 20);
}

// The usage names every extension the format follows, as the refusal of an unknown one
// lists them: one left out of the help is one a user cannot find.
TEST(CliOptions, EveryExtensionAFormatWritesIsInTheUsage) {
  CliOptions o;
  std::string error;
  // An extension no format has makes the parser list the ones it knows, and that list is taken
  // from the message.
  ASSERT_FALSE(Parse({"--record", "a.wrl", "--output", "movie.xyz"}, o, &error));
  // The list lies between these two phrases. Rewording the refusal means changing them here as
  // well, or the asserts below stop the test.
  const std::size_t from = error.find("give one of "), to = error.find(", or for");
  ASSERT_NE(from, std::string::npos) << error;
  ASSERT_NE(to, std::string::npos) << error;
  const std::string known = error.substr(from, to - from);
  const std::string usage = CliText(clitext::Usage);
  const std::regex extension("\\.[a-z0-9]+");
  int seen = 0;
  for (auto it = std::sregex_iterator(known.begin(), known.end(), extension); it != std::sregex_iterator(); ++it) {
    // The dot is escaped so that it matches just a dot, and the characters around it make the
    // extension a whole word: ".mp" would not be found inside ".mp4". A closing bracket directly
    // after an extension is not among the accepted endings.
    const std::regex word("[ (\n]" + std::regex_replace(it->str(), std::regex("\\."), "\\.") + "[ ,\n]");
    EXPECT_TRUE(std::regex_search(usage, word)) << it->str() << " is missing from the usage";
    ++seen;
  }
  // As above, a floor that keeps the loop from passing with nothing, or little, to look for.
  EXPECT_GE(seen, 12);
}

}  // namespace
