// The screen saver's playlists read from the user's hive: names in enumeration
// order, the current one, scenes in order with those that can't be read left out,
// playlists without a readable count refused, and damaged counts kept within bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "registry/registry.h"
#include "saver/playlists.h"

namespace {

using namespace registry;
using Strings = std::vector<std::string>;

// Gives each test a registry of its own in a fresh folder, so the user's real hive is neither read
// nor changed. Handles made by Create are kept in keys_, and tests release them with CloseAll.
class Playlists : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/rw-saver-playlists-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // Set before the reset, so that the registry starts again from this folder and not from the
    // user's.
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    RegResetForTesting();
  }
  void TearDown() override {
    RegResetForTesting();
    std::filesystem::remove_all(folder_);
  }

  HKEY Create(const std::string& path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    keys_.push_back(key);
    return key;
  }
  // Stores the text without a closing zero byte, so the reader must also cope with strings that
  // have none.
  static void SetString(HKEY key, const char* name, const std::string& text) {
    ASSERT_EQ(RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(text.data()),
                            static_cast<DWORD>(text.size())),
              ERROR_SUCCESS);
  }
  static void SetNumber(HKEY key, const char* name, DWORD v) {
    // Lowest byte first, the order ReadNumber puts together again: 6 is stored as 06 00 00 00.
    const std::uint8_t data[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                  static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    ASSERT_EQ(RegSetValueEx(key, name, 0, REG_DWORD, data, 4), ERROR_SUCCESS);
  }
  HKEY Playlist(const std::string& name, const Strings& scenes) {
    HKEY key = Create(std::string(saver::kPlaylistsKey) + "\\" + name);
    SetNumber(key, "Count", static_cast<DWORD>(scenes.size()));
    // Scene values are numbered from 1, so scenes[0] becomes Scene1.
    for (std::size_t i = 0; i < scenes.size(); ++i)
      SetString(key, ("Scene" + std::to_string(i + 1)).c_str(), scenes[i]);
    return key;
  }
  void CloseAll() {
    for (HKEY k : keys_) RegCloseKey(k);
    // Emptied so that a second CloseAll in the same test doesn't close a handle twice.
    keys_.clear();
  }

  std::string folder_;
  std::vector<HKEY> keys_;
};

TEST_F(Playlists, NothingThereReadsAsNothing) {
  saver::PlaylistReader reader;
  // Filled beforehand, to show that a refused read still clears the list.
  Strings scenes = {"left over"};
  EXPECT_EQ(reader.CurrentPlaylistName(), "");
  EXPECT_TRUE(reader.PlaylistNames().empty());
  EXPECT_FALSE(reader.ReadPlaylist("Default", scenes));
  EXPECT_TRUE(scenes.empty());
}

TEST_F(Playlists, ReadsNamesTheCurrentOneAndScenesInOrder) {
  // The length of 12 counts 7 letters, the zero byte and "junk". Without it the string would end
  // at the zero and the reader's cut there would go untested.
  SetString(Create(saver::kSaverKey), "Current Playlist", std::string("Evening\0junk", 12));
  Playlist("Morning", {"built-in:Blue Sky", "/home/me/worlds/garden.wrl"});
  Playlist("Evening", {"built-in:Waves", "https://example.org/space.wrz", "built-in:Random World", "built-in:Orbits"});
  Playlist("Empty", {});
  // The order matters: the keys are closed, the values written out, and only then is the state in
  // memory dropped.
  CloseAll();
  RegFlush();
  RegResetForTesting();  // read back from the file, as another process would

  saver::PlaylistReader reader;
  EXPECT_EQ(reader.CurrentPlaylistName(), "Evening");
  // Not the order they were created in. PlaylistNames doesn't sort, so this is the order
  // RegEnumKey gives.
  EXPECT_EQ(reader.PlaylistNames(), (Strings{"Empty", "Evening", "Morning"}));
  Strings scenes;
  ASSERT_TRUE(reader.ReadPlaylist("evening", scenes));  // key names in any case
  EXPECT_EQ(scenes, (Strings{"built-in:Waves", "https://example.org/space.wrz", "built-in:Random World",
                             "built-in:Orbits"}));
  // A count of 0 is a valid playlist and returns true. The list still held four scenes, so this
  // also shows it being cleared on success.
  ASSERT_TRUE(reader.ReadPlaylist("Empty", scenes));
  EXPECT_TRUE(scenes.empty());
  EXPECT_FALSE(reader.ReadPlaylist("Evening\\..", scenes));
  EXPECT_FALSE(reader.ReadPlaylist("", scenes));
}

TEST_F(Playlists, SkipsScenesThatCantBeReadAndRefusesPlaylistsWithoutACount) {
  // With a count of 6, Scene1, Scene4 and Scene6 are read; Scene2, Scene3 and Scene5 are skipped
  // without ending the loop, and Scene7 is never asked for. That leaves a, d and f.
  HKEY gaps = Playlist("Gaps", {"a.wrl", "b.wrl", "c.wrl", "d.wrl"});
  SetNumber(gaps, "Count", 6);                      // two more than there are
  SetNumber(gaps, "Scene2", 7);                     // not a string
  RegDeleteValue(gaps, "Scene3");                   // missing
  SetString(gaps, "Scene5", std::string(40000, 'x'));  // too long to be a name
  SetString(gaps, "Scene6", "f.wrl");
  SetString(gaps, "Scene7", "beyond the count.wrl");

  HKEY huge = Playlist("Huge", {"only.wrl"});
  // The values after Scene1 don't exist and are skipped one by one up to the limit, so the one
  // real scene is still returned.
  SetNumber(huge, "Count", 0xFFFFFFFFu);  // damage: read no further than the limit

  HKEY noCount = Playlist("No Count", {"a.wrl"});
  RegDeleteValue(noCount, "Count");
  HKEY textCount = Playlist("Text Count", {"a.wrl"});
  // The count has to be a REG_DWORD; text that spells a number isn't converted.
  SetString(textCount, "Count", "1");
  CloseAll();

  saver::PlaylistReader reader;
  Strings scenes;
  ASSERT_TRUE(reader.ReadPlaylist("Gaps", scenes));
  EXPECT_EQ(scenes, (Strings{"a.wrl", "d.wrl", "f.wrl"}));
  ASSERT_TRUE(reader.ReadPlaylist("Huge", scenes));
  EXPECT_EQ(scenes, Strings{"only.wrl"});
  EXPECT_FALSE(reader.ReadPlaylist("No Count", scenes));
  EXPECT_FALSE(reader.ReadPlaylist("Text Count", scenes));
  EXPECT_TRUE(scenes.empty());
  // A current playlist value of another type is no name.
  SetNumber(Create(saver::kSaverKey), "Current Playlist", 3);
  CloseAll();
  EXPECT_EQ(reader.CurrentPlaylistName(), "");
}

}  // namespace
