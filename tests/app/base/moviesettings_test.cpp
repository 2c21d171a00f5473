// MovieSettings: defaults, the registry layout it loads and saves, the derived series
// length, the watermark accessors and the start-of-scene preparation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/base/moviesettings.h"

using namespace registry;
namespace fs = std::filesystem;

namespace {

// Builds a tuple of copies, so two settings objects compare in one EXPECT_EQ and the result does
// not depend on `s` staying alive. A field left out of this list escapes every whole-object check
// below. RefusedTimeOrigin and the derived series length are not in it, so the tests check those
// by themselves.
auto Fields(const MovieSettings& s) {
  return std::make_tuple(s.Width, s.Height, s.Aspect, s.AntialiasingSequence, s.FrameRate, s.EnableKeyframes,
                         s.KeyframeRate, s.Quality, s.Antialiasing, s.AntialiasAlways, s.CaptureCursor,
                         s.DontPauseRec, s.SynchroStart, s.Format, s.OpenWhenFinished, s.SeriesUnit,
                         s.SeriesLength, s.OutputFolder, s.WatermarkLeft, s.WatermarkTop, s.WatermarkAlpha,
                         s.WatermarkImage, s.WatermarkEnabled, s.TimeOrigin, s.TimeOriginNow);
}

// Gives each test its own home and configuration folders below one temporary root, so the real
// settings are neither read nor written and no test sees what another one saved.
class MovieSettingsTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rw-settings-XXXXXX";
    // mkdtemp writes the final name into its argument, which is why the template is a writable
    // array. A fatal failure in SetUp keeps the test body from running, so no test works with a
    // missing root.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    const char* home = std::getenv("HOME");
    // Copied before the setenv calls below, because changing the environment may invalidate the
    // pointer getenv returned. An unset HOME is remembered as an empty string.
    savedHome_ = home ? home : "";
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root_ / "system").c_str(), 1);
    // Must follow the environment changes: the tests count on the first registry access after a
    // reset to read the hive again, now from this test's folders.
    RegResetForTesting();
  }
  void TearDown() override {
    // Done while the folder still exists, so the registry drops this test's state before its files
    // go.
    RegResetForTesting();
    ::setenv("HOME", savedHome_.c_str(), 1);
    fs::remove_all(root_);
  }

  // What a new document reads.
  static MovieSettings Load() {
    MovieSettings s;
    // Opened without creating. When nothing was saved the key is null, and LoadSettings then has
    // to leave the defaults of `s` as they are.
    RegKey key(HKEY_CURRENT_USER, 129u, false);
    s.LoadSettings(key);
    return s;
  }
  static void Save(const MovieSettings& s) {
    // Opened with creation, so the first save of a test makes the key. The key closes on return,
    // and the tests expect the values to survive the reset that follows.
    RegKey key(HKEY_CURRENT_USER, 129u, true);
    s.SaveSettings(key);
  }
  fs::path UserHive() const { return root_ / "config/Marrowline/user.hive"; }

  fs::path root_;
  std::string savedHome_;
};

TEST_F(MovieSettingsTest, NoHiveGivesTheDefaults) {
  MovieSettings s = Load();
  // This comparison alone would still pass if a default changed on both sides; the literal values
  // below pin the defaults themselves.
  EXPECT_EQ(Fields(s), Fields(MovieSettings()));
  EXPECT_EQ(s.Width, 600u);
  EXPECT_EQ(s.Height, 400u);
  EXPECT_EQ(s.FrameRate, 20u);
  EXPECT_EQ(s.SeriesUnit, 0u);
  EXPECT_EQ(s.SeriesLength, 1u);
  EXPECT_EQ(s.Quality, 10000u);
  EXPECT_EQ(s.KeyframeRate, 15u);
  EXPECT_EQ(s.Format, 0u);
  EXPECT_EQ(s.AntialiasingSequence, 10u);
  EXPECT_EQ(s.GetWatermarkAlpha(), 256);
  EXPECT_EQ(s.GetWatermarkPos(), QPoint(0, 0));
  EXPECT_TRUE(s.OutputFolder.empty());
  EXPECT_FALSE(fs::exists(UserHive()));  // loading writes nothing

  // With unit 0 the length counts frames, so the default length of 1 gives one frame. The empty
  // output folder is filled in from the temporary HOME, as no user-dirs.dirs file exists here, and
  // the folder is created.
  s.PrepareForScene();
  EXPECT_EQ(s.SeriesFrames(), 1u);
  EXPECT_EQ(s.OutputFolder, (root_ / "home/Documents").string());
  EXPECT_TRUE(fs::is_directory(s.OutputFolder));
}

TEST_F(MovieSettingsTest, SavedFieldsReloadAndTheWriteOrderHolds) {
  // AntialiasingSequence and AntialiasAlways keep their defaults here. SaveSettings does not write
  // them, so other values would be lost on the way and the comparison after the reload would fail.
  MovieSettings s;
  s.Width = 720;
  s.Height = 576;
  s.Aspect = 2;
  s.FrameRate = 25;
  s.EnableKeyframes = 1;
  s.KeyframeRate = 50;
  s.Quality = 7500;
  s.Antialiasing = 1;
  s.CaptureCursor = 1;
  s.DontPauseRec = 1;
  s.SynchroStart = 1;
  s.Format = 4;
  s.OpenWhenFinished = 1;
  s.SeriesUnit = 1;
  s.SeriesLength = 12;
  s.OutputFolder = "/home/ana/Vid\xC3\xA9os";
  // The negative left position checks the sign: the value is stored as an unsigned 32-bit number
  // and has to come back as -120.
  s.SetWatermarkPos(QPoint(-120, 3000));
  s.SetWatermarkAlpha(128);
  s.SetWatermarkImagePath("/home/ana/logo.png");
  s.SetWatermarkEnabled(true);
  // The fraction .125 is exact in binary, so the trip through text can be compared for equality
  // without a tolerance.
  s.TimeOrigin = 1700000000.125;
  Save(s);

  // Without this reset the load could be answered from memory and would prove nothing about the
  // file.
  RegResetForTesting();
  EXPECT_EQ(Fields(Load()), Fields(s));

  // The values of a fresh key, in the order they were written; the two read-only
  // values are never among them.
  RegKey key(HKEY_CURRENT_USER, 129u, false);
  std::vector<std::string> names;
  std::string name;
  // Runs until the enumeration reports something other than success, so a value too many shows up
  // in `names` as surely as a missing one.
  for (DWORD i = 0; RegEnumValue(key.Handle(), i, &name, nullptr) == ERROR_SUCCESS; ++i) names.push_back(name);
  const std::vector<std::string> expected = {
      "SeriesUnit", "SeriesLength", "FrameRate", "OutputFolder", "Width", "Height", "Aspect",
      "Antialiasing", "CaptureCursor", "DontPauseRec", "SynchroStart", "Format", "EnableKeyframes",
      "KeyframeRate", "Quality", "OpenWhenFinished", "WatermarkEnabled", "WatermarkLeft", "WatermarkTop",
      "WatermarkImage", "WatermarkAlpha", "TimeOrigin"};
  EXPECT_EQ(names, expected);
  // The queries pass no buffer and no size: they ask for the stored type only. The time origin is
  // kept as text, although the field is a double.
  DWORD type = REG_NONE;
  RegQueryValueEx(key.Handle(), "TimeOrigin", nullptr, &type, nullptr, nullptr);
  EXPECT_EQ(type, REG_SZ);
  RegQueryValueEx(key.Handle(), "OutputFolder", nullptr, &type, nullptr, nullptr);
  EXPECT_EQ(type, REG_SZ);
  RegQueryValueEx(key.Handle(), "WatermarkLeft", nullptr, &type, nullptr, nullptr);
  EXPECT_EQ(type, REG_DWORD);
}

TEST_F(MovieSettingsTest, HandSetReadOnlyValuesSurviveSaves) {
  {
    RegKey key(HKEY_CURRENT_USER, 129u, true);
    key.SetDWord("AntialiasingSequence", 4);
    key.SetDWord("AntialiasAlways", 1);
  }
  // Every run reads the hive anew, changes both values in memory and saves. If a save wrote them,
  // the second run would load 9 and 0 instead of 4 and 1.
  for (int run = 0; run < 3; ++run) {
    RegResetForTesting();
    MovieSettings s = Load();
    EXPECT_EQ(s.AntialiasingSequence, 4u) << run;
    EXPECT_EQ(s.AntialiasAlways, 1u) << run;
    s.AntialiasingSequence = 9;  // never written back
    s.AntialiasAlways = 0;
    s.Width = 320 + static_cast<std::uint32_t>(run);
    Save(s);
  }
  {
    RegKey key(HKEY_CURRENT_USER, 129u, false);
    // Once the hand-set value is gone the built-in 10 applies again, which shows that no save left
    // a copy behind. The width is 322, that is 320 plus the last run's 2.
    EXPECT_TRUE(key.DeleteValue("AntialiasingSequence"));
  }
  RegResetForTesting();
  const MovieSettings s = Load();
  EXPECT_EQ(s.AntialiasingSequence, 10u);
  EXPECT_EQ(s.Width, 322u);
}

TEST_F(MovieSettingsTest, LoadTakesWhatIsThereUnclampedAndLeavesTheRest) {
  {
    RegKey key(HKEY_CURRENT_USER, 129u, true);
    key.SetDWord("Width", 5);        // below the pages' range: still taken
    key.SetDWord("FrameRate", 0);    // raised only at the start of a scene
    key.SetDWord("OutputFolder", 1);  // not a string: ignored
    const std::uint8_t alpha[4] = {5, 0, 1, 0};  // 0x00010005 as binary: numbers have no type check
    key.SetBinary("WatermarkAlpha", alpha, 4);
    // Stored as 4294962296, the unsigned form of -5000. Loading restores the sign and, unlike
    // SetWatermarkPos, does not limit the position to 4200 either way.
    key.SetDWord("WatermarkLeft", static_cast<std::uint32_t>(-5000));
    const std::uint8_t shortValue[2] = {9, 9};
    key.SetBinary("Height", shortValue, 2);  // not four bytes: unreadable as a number
  }
  MovieSettings s = Load();
  // Loading leaves range checks to other steps: PrepareForScene raises a zero frame rate and
  // ClampToRanges moves values into their limits.
  EXPECT_EQ(s.Width, 5u);
  EXPECT_EQ(s.Height, 400u);
  EXPECT_EQ(s.FrameRate, 0u);
  EXPECT_TRUE(s.OutputFolder.empty());
  EXPECT_EQ(s.WatermarkAlpha, 0x00010005);
  EXPECT_EQ(s.GetWatermarkAlpha(), 5);  // the low 16 bits
  EXPECT_EQ(s.GetWatermarkPos(), QPoint(-5000, 0));
  EXPECT_EQ(s.Quality, 10000u);
}

TEST_F(MovieSettingsTest, SceneStartRaisesAZeroFrameRateButTheStoredValueWaitsForASave) {
  {
    RegKey key(HKEY_CURRENT_USER, 129u, true);
    key.SetDWord("FrameRate", 0);
    key.SetDWord("SeriesUnit", 1);
    key.SetDWord("SeriesLength", 3);
    key.SetString("OutputFolder", (root_ / "movies/new/deeper").string());
  }
  MovieSettings s = Load();
  // The rate has to be raised before the series length is derived. In that order 3 seconds at 1
  // frame per second give 3 frames; with the stored rate of 0 the product would be 0.
  s.PrepareForScene();
  EXPECT_EQ(s.FrameRate, 1u);
  EXPECT_EQ(s.SeriesFrames(), 3u);  // 3 seconds at the raised rate
  EXPECT_TRUE(fs::is_directory(root_ / "movies/new/deeper"));

  std::uint32_t stored = 99;
  {
    RegKey key(HKEY_CURRENT_USER, 129u, false);
    ASSERT_TRUE(key.GetDWord("FrameRate", stored));
  }
  // PrepareForScene changes only the object. The hive keeps its 0 until SaveSettings runs, after
  // which a fresh load gives 1.
  EXPECT_EQ(stored, 0u);
  Save(s);
  RegResetForTesting();
  EXPECT_EQ(Load().FrameRate, 1u);
}

TEST_F(MovieSettingsTest, OutputFolderDefaultsToTheXdgDocumentsFolder) {
  // An ofstream does not create folders, so the configuration folder must exist before the file is
  // written.
  fs::create_directories(root_ / "config");
  // `$HOME` goes into the file literally and is expanded when the file is read, here to the
  // temporary home. The unnamed stream closes at the end of the statement, so the text is on disk
  // before PrepareForScene looks for it.
  std::ofstream(root_ / "config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
  MovieSettings s;
  s.PrepareForScene();
  EXPECT_EQ(s.OutputFolder, (root_ / "home/Papers").string());
  EXPECT_TRUE(fs::is_directory(root_ / "home/Papers"));

  // A folder that cannot be made is kept as it is; the scene still starts.
  std::ofstream(root_ / "blocker") << "x";
  // The parent is a regular file, so no folder can be made below it.
  s.OutputFolder = (root_ / "blocker/movies").string();
  s.PrepareForScene();
  EXPECT_EQ(s.OutputFolder, (root_ / "blocker/movies").string());
}

TEST_F(MovieSettingsTest, SeriesFramesFollowTheUnit) {
  struct Case {
    std::uint32_t unit, length, rate, expected;
  };
  // Seconds are multiplied by the rate: 3 * 25 = 75. For 4000000000 * 100 the product no longer
  // fits in 32 bits, so the expected result is the largest 32-bit value.
  const Case cases[] = {
      {0, 3, 25, 3},       // frames
      {1, 3, 25, 75},      // seconds
      {1, 32000, 100, 3200000},
      {1, 4000000000u, 100, 0xFFFFFFFFu},  // hand-edited: saturates rather than wraps
      {2, 3, 25, 7},       // unknown unit: the previous value stays
  };
  for (const Case& c : cases) {
    MovieSettings s;
    // Sets a known previous result first: 7 frames under the default unit 0. The unknown unit 2
    // then has something to keep, and the other cases must replace it.
    s.SeriesLength = 7;
    s.UpdateSeriesFrames();
    s.SeriesUnit = c.unit;
    s.SeriesLength = c.length;
    s.FrameRate = c.rate;
    s.UpdateSeriesFrames();
    EXPECT_EQ(s.SeriesFrames(), c.expected) << c.unit << " " << c.length << " " << c.rate;
  }
}

TEST_F(MovieSettingsTest, WatermarkAccessorsClampAndKeepSixteenBits) {
  struct PosCase {
    QPoint in, out;
  };
  // Each axis is limited to -4200..4200 independently; the limits themselves and values between
  // them pass unchanged.
  const PosCase positions[] = {{{5000, -5000}, {4200, -4200}},
                               {{-4201, 4201}, {-4200, 4200}},
                               {{4200, -4200}, {4200, -4200}},
                               {{12, -34}, {12, -34}}};
  MovieSettings s;
  for (const PosCase& c : positions) {
    s.SetWatermarkPos(c.in);
    EXPECT_EQ(s.GetWatermarkPos(), c.out);
    // The raw fields hold the limited values too, so the limit is applied when the position is set
    // and not only when it is read.
    EXPECT_EQ(QPoint(s.WatermarkLeft, s.WatermarkTop), c.out);
  }

  struct AlphaCase {
    std::int16_t set;
    std::int32_t stored;
  };
  // Alpha, unlike the position, is not limited. Negative values are sign-extended into the 32-bit
  // field, so -1 is stored as -1 and not as 65535.
  const AlphaCase alphas[] = {{256, 256}, {16, 16}, {0, 0}, {-1, -1}, {32767, 32767}};
  for (const AlphaCase& c : alphas) {
    s.SetWatermarkAlpha(c.set);
    EXPECT_EQ(s.WatermarkAlpha, c.stored);
    EXPECT_EQ(s.GetWatermarkAlpha(), c.set);
  }
  // Only the low half, 0x0100, counts when the value is read, which gives 256.
  s.WatermarkAlpha = 0x12340100;  // as a hand-edited hive may hold it
  EXPECT_EQ(s.GetWatermarkAlpha(), 256);

  s.SetWatermarkEnabled(true);
  EXPECT_EQ(s.WatermarkEnabled, 1u);
  // A value other than 0 and 1 also reads as enabled, so a hand-edited number does not switch the
  // watermark off.
  s.WatermarkEnabled = 5;
  EXPECT_TRUE(s.IsWatermarkEnabled());
  s.SetWatermarkImagePath("/tmp/missing.gif");  // kept even when nothing is there
  EXPECT_EQ(s.GetWatermarkImagePath(), "/tmp/missing.gif");
  EXPECT_EQ(s.WatermarkImage, "/tmp/missing.gif");
}

TEST_F(MovieSettingsTest, DamagedHiveIsMovedAsideAndTheDefaultsLoad) {
  MovieSettings changed;
  changed.Width = 1024;
  Save(changed);
  const std::string good = [&] {
    std::ifstream in(UserHive(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // Checks that the hive is complete and readable text before it is cut in half; 1024 is 0x400.
  // Without this the damaged cases could start from a file that was already wrong.
  ASSERT_NE(good.find("\"Width\"=dword:00000400"), std::string::npos);

  // The second text begins with a zero byte, so its length of 12 is given explicitly; built from
  // the literal alone the string would be empty.
  const std::string damaged[] = {good.substr(0, good.size() / 2), std::string("\0\xff\xfe garbage\n", 12)};
  for (const std::string& text : damaged) {
    // Overwrites the file behind the registry's back, and the reset that follows makes the next
    // load read it. The file has to be written anew in each round because the round before moved
    // it away.
    std::ofstream(UserHive(), std::ios::binary | std::ios::trunc) << text;
    RegResetForTesting();
    ::testing::internal::CaptureStderr();
    const MovieSettings s = Load();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Fields(s), Fields(MovieSettings()));
    EXPECT_NE(err.find("damaged"), std::string::npos);
    EXPECT_FALSE(fs::exists(UserHive()));
  }
  int aside = 0;
  for (const auto& e : fs::directory_iterator(UserHive().parent_path())) {
    // rfind with start position 0 can match only at the beginning of the name, so this is a prefix
    // test, and its result adds 0 or 1. Two rounds must leave two files, so the second may not
    // overwrite the first.
    aside += e.path().filename().string().rfind("user.hive.damaged-", 0) == 0;
  }
  EXPECT_EQ(aside, 2);
  Save(changed);  // and saving works again
  RegResetForTesting();
  EXPECT_EQ(Load().Width, 1024u);
}

}  // namespace

// The scene time's origin: a fixed midnight by default, "now" for the wall clock, and
// stored texts that are no usable origin refused with the default in their place.
TEST_F(MovieSettingsTest, TimeOriginDefaultsToAFixedMidnightAndStoresAsText) {
  MovieSettings s = Load();
  EXPECT_EQ(s.TimeOrigin, 946684800.0);
  EXPECT_FALSE(s.TimeOriginNow);
  // 946684800 is 10957 whole days of 86400 seconds, so nothing remains.
  EXPECT_EQ(std::fmod(s.TimeOrigin, 86400.0), 0.0);  // a midnight UTC
  EXPECT_EQ(s.TimeOriginText(), "946684800");

  // 0 is a valid origin, and "now" survives a save as itself.
  for (const char* text : {"0", "now", "1234567.875"}) {
    SCOPED_TRACE(text);
    MovieSettings t;
    ASSERT_TRUE(t.SetTimeOriginText(text));
    Save(t);
    RegResetForTesting();
    MovieSettings back = Load();
    EXPECT_TRUE(back.RefusedTimeOrigin.empty());
    EXPECT_EQ(back.TimeOriginText(), text);
    EXPECT_EQ(Fields(back), Fields(t));
  }
}

TEST_F(MovieSettingsTest, UnusableStoredTimeOriginsAreRefusedForTheDefault) {
  struct Case {
    const char* stored;
    const char* taken;  // the origin's text after the load; null: refused
  };
  // The form matters as well as the value: "-0" and "1e9" are refused although 0 and large plain
  // numbers are accepted. Blanks around the text and the case of "now" are ignored. The upper
  // limit lies between 9007199254740.992, still taken, and 9007199254741.
  const Case cases[] = {
      {"-1", nullptr},        {"-0", nullptr},      {"nan", nullptr},        {"NaN", nullptr},
      {"inf", nullptr},       {"1e9", nullptr},     {"", nullptr},           {"12abc", nullptr},
      {"0x10", nullptr},      {"9007199254741", nullptr},                   {"1e400", nullptr},
      {"9007199254740.992", "9007199254740.992"},   {" 42 ", "42"},          {"NOW", "now"},
      {"0.001", "0.001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    {
      RegKey key(HKEY_CURRENT_USER, 129u, true);
      key.SetString("TimeOrigin", c.stored);
    }
    RegResetForTesting();
    MovieSettings s;
    s.TimeOrigin = 5;  // a refused text does not leave the previous value either
    RegKey key(HKEY_CURRENT_USER, 129u, false);
    s.LoadSettings(key);
    if (c.taken) {
      EXPECT_TRUE(s.RefusedTimeOrigin.empty());
      EXPECT_EQ(s.TimeOriginText(), c.taken);
    } else {
      // This holds for the empty stored text too, so callers can rely on a non-empty
      // RefusedTimeOrigin as the sign of a refusal.
      EXPECT_FALSE(s.RefusedTimeOrigin.empty());
      EXPECT_EQ(s.TimeOrigin, MovieSettings::kDefaultTimeOrigin);
      EXPECT_FALSE(s.TimeOriginNow);
    }
  }
  // A number value where text belongs is no origin either: the default stays.
  {
    RegKey key(HKEY_CURRENT_USER, 129u, true);
    key.SetDWord("TimeOrigin", 7);
  }
  RegResetForTesting();
  EXPECT_EQ(Load().TimeOrigin, MovieSettings::kDefaultTimeOrigin);
}

// A hand-edited or damaged settings file may hold anything; what the Options sheet
// would never store is moved into its range and named.
TEST_F(MovieSettingsTest, StoredValuesOutsideTheirRangesAreClampedAndNamed) {
  {
    RegKey key(HKEY_CURRENT_USER, 129u, true);
    key.SetDWord("FrameRate", 1000000000u);
    key.SetDWord("Width", 0u);
    key.SetDWord("Height", 100000u);
    key.SetDWord("SeriesLength", 0u);
    key.SetDWord("Quality", 20000u);
    key.SetDWord("KeyframeRate", 0u);
    // Wraps to a large unsigned number in the hive. The report below must show it as -100000, the
    // signed value the field holds after loading.
    key.SetDWord("WatermarkLeft", static_cast<std::uint32_t>(-100000));
    key.SetDWord("WatermarkTop", 17u);  // in range: kept and not named
  }
  RegResetForTesting();
  MovieSettings s = Load();
  const auto moved = s.ClampToRanges();
  // Collecting the report by name makes the comparison independent of the order in which
  // ClampToRanges lists the fields. The pairs are 64 bits wide, so they hold signed and unsigned
  // fields alike.
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> named;
  for (const auto& c : moved) named[c.name] = {c.stored, c.used};
  const std::map<std::string, std::pair<std::int64_t, std::int64_t>> expected = {
      {"FrameRate", {1000000000, 100}}, {"Width", {0, 32}},          {"Height", {100000, 4096}},
      {"SeriesLength", {0, 1}},         {"Quality", {20000, 10000}}, {"KeyframeRate", {0, 1}},
      {"WatermarkLeft", {-100000, -4200}}};
  EXPECT_EQ(named, expected);
  EXPECT_EQ(s.FrameRate, 100u);
  EXPECT_EQ(s.Width, 32u);
  EXPECT_EQ(s.Height, 4096u);
  EXPECT_EQ(s.SeriesLength, 1u);
  EXPECT_EQ(s.Quality, 10000u);
  EXPECT_EQ(s.KeyframeRate, 1u);
  EXPECT_EQ(s.WatermarkLeft, -4200);
  EXPECT_EQ(s.WatermarkTop, 17);
  // Values in range (the defaults) are left alone.
  MovieSettings fresh;
  EXPECT_TRUE(fresh.ClampToRanges().empty());
  EXPECT_EQ(Fields(fresh), Fields(MovieSettings()));
}
