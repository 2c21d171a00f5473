// RegKey, RegLookupKey and EnsureFolder over the real registry in a temporary
// configuration folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/base/regkey.h"

using namespace registry;
namespace fs = std::filesystem;

namespace {

// Points the registry at a temporary configuration folder for each test, with a reset after the
// change and another before the folder is removed, so no keys carry over from one test to the
// next.
class RegKeyTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/rw-regkey-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root_ / "system").c_str(), 1);
    RegResetForTesting();
  }
  void TearDown() override {
    RegResetForTesting();
    fs::remove_all(root_);
  }

  // The stored bytes and type of a value, read with the raw calls.
  static std::string Stored(const RegKey& key, const char* name, DWORD* type = nullptr) {
    // The first call passes no buffer and only learns the size; the second fills a string of that
    // length. A missing value yields "<missing>", which keeps it apart from a value with no text.
    DWORD size = 0;
    if (RegQueryValueEx(key.Handle(), name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return "<missing>";
    std::string data(size, '\0');
    RegQueryValueEx(key.Handle(), name, nullptr, type, reinterpret_cast<std::uint8_t*>(data.data()), &size);
    return data;
  }

  fs::path root_;
};

TEST_F(RegKeyTest, OpensByStringIdAndCreatesOnlyWhenAsked) {
  // Opening without creation must leave the key null and must not create it as a side effect.
  RegKey missing(HKEY_CURRENT_USER, 129u, false);
  EXPECT_TRUE(missing.IsNull());
  {
    RegKey app(HKEY_CURRENT_USER, 129u, true);
    ASSERT_FALSE(app.IsNull());
    EXPECT_TRUE(app.SetDWord("Width", 640));
  }
  RegKey byPath(HKEY_CURRENT_USER, "SOFTWARE\\Marrowline\\Reelwright", false);  // entry 129's path
  ASSERT_FALSE(byPath.IsNull());
  std::uint32_t width = 0;
  EXPECT_TRUE(byPath.GetDWord("Width", width));
  EXPECT_EQ(width, 640u);

  RegKey child(byPath, "AVI Movie", false);
  EXPECT_TRUE(child.IsNull());
  // The same object is opened again after its constructor found nothing, this time creating the
  // key. Closing it makes it null, but the key itself stays, as the reopening below shows with a
  // name in different case.
  EXPECT_TRUE(child.Open(byPath.Handle(), "AVI Movie", true));
  child.Close();
  EXPECT_TRUE(child.IsNull());
  RegKey reopened(byPath, "avi movie", false);
  EXPECT_FALSE(reopened.IsNull());
}

TEST_F(RegKeyTest, SetStringStoresTheTextWithoutItsZeroButAtLeastOneByte) {
  RegKey key(HKEY_CURRENT_USER, "Test", true);
  struct Case {
    std::string text;
    std::string stored;
  };
  // An empty text is stored as a single zero byte. GetString stops at the first zero, so it still
  // reads back as empty.
  const Case cases[] = {
      {"", std::string(1, '\0')},
      {"a", "a"},
      {"ab", "ab"},
      {"abcd", "abcd"},
      {"/home/ana/Vid\xC3\xA9os", "/home/ana/Vid\xC3\xA9os"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(key.SetString("Text", c.text)) << c.text;
    DWORD type = REG_NONE;
    EXPECT_EQ(Stored(key, "Text", &type), c.stored) << c.text;
    EXPECT_EQ(type, REG_SZ);
    // A value no case uses, so the getter has to overwrite it even when the result is the empty
    // string.
    std::string back = "unchanged";
    ASSERT_TRUE(key.GetString("Text", back));
    EXPECT_EQ(back, c.text);
  }
}

TEST_F(RegKeyTest, GettersFollowTheirTypeRules) {
  RegKey key(HKEY_CURRENT_USER, "Test", true);
  // The lowest byte comes first, so read as a number these four bytes are 0x12345678.
  const std::uint8_t four[4] = {0x78, 0x56, 0x34, 0x12};
  const std::uint8_t two[2] = {1, 2};
  // Written with the raw call, which takes an explicit length of 5, so the zero in the middle and
  // the bytes after it are stored.
  ASSERT_EQ(RegSetValueEx(key.Handle(), "EmbeddedZero", 0, REG_SZ,
                          reinterpret_cast<const std::uint8_t*>("ab\0cd"), 5), ERROR_SUCCESS);
  ASSERT_TRUE(key.SetBinary("Four", four, 4));
  ASSERT_TRUE(key.SetBinary("Two", two, 2));
  ASSERT_TRUE(key.SetDWord("Number", 7));

  // GetString: REG_SZ only, the text up to its first zero.
  std::string text = "unchanged";
  EXPECT_TRUE(key.GetString("EmbeddedZero", text));
  EXPECT_EQ(text, "ab");
  text = "unchanged";
  EXPECT_FALSE(key.GetString("Number", text));
  EXPECT_FALSE(key.GetString("Four", text));
  EXPECT_FALSE(key.GetString("Missing", text));
  EXPECT_EQ(text, "unchanged");

  // GetDWord: any type of exactly four bytes; nothing else changes the result.
  struct Case {
    const char* name;
    bool ok;
    std::uint32_t value;
  };
  // "Two" has two bytes and "EmbeddedZero" five, so both fail the four-byte rule, while the binary
  // "Four" passes it. A failed read leaves the caller's 99 in place.
  const Case numbers[] = {
      {"Number", true, 7}, {"Four", true, 0x12345678}, {"Two", false, 99}, {"EmbeddedZero", false, 99},
      {"Missing", false, 99}};
  for (const Case& c : numbers) {
    std::uint32_t n = 99;
    EXPECT_EQ(key.GetDWord(c.name, n), c.ok) << c.name;
    EXPECT_EQ(n, c.value) << c.name;
  }

  // GetBinary: fits in the buffer or fails.
  std::uint8_t buffer[4] = {};
  EXPECT_TRUE(key.GetBinary("Two", buffer, sizeof buffer));
  EXPECT_EQ(buffer[1], 2);
  EXPECT_FALSE(key.GetBinary("Four", buffer, 3));

  // Value names ignore case, so this removes "Two", and the second call finds nothing left to
  // delete.
  EXPECT_TRUE(key.DeleteValue("two"));
  EXPECT_FALSE(key.DeleteValue("Two"));
}

TEST_F(RegKeyTest, DeleteKeyRemovesAWholeTreeDepthFirst) {
  {
    RegKey top(HKEY_CURRENT_USER, "Top", true);
    // Creating a path also creates the levels above it: the first one makes Tree, A, A1 and A11.
    // The tree therefore has branches of different depth, and "Sibling" shows that deletion stays
    // inside it.
    for (const char* path : {"Tree\\A\\A1\\A11", "Tree\\A\\A2", "Tree\\B", "Tree\\C\\C1", "Sibling"}) {
      RegKey k(top, path, true);
      ASSERT_FALSE(k.IsNull()) << path;
      EXPECT_TRUE(k.SetDWord("v", 1));
    }
    EXPECT_TRUE(top.DeleteKey("TREE"));
    EXPECT_FALSE(top.DeleteKey("Tree"));  // no longer there
    EXPECT_FALSE(top.DeleteKey("Nothing"));
  }
  // The block above has closed its keys by now, so the checks below read what was really saved.
  RegResetForTesting();  // and so it is on disk
  RegKey top(HKEY_CURRENT_USER, "Top", false);
  ASSERT_FALSE(top.IsNull());
  EXPECT_TRUE(RegKey(top, "Tree", false).IsNull());
  EXPECT_FALSE(RegKey(top, "Sibling", false).IsNull());
}

TEST_F(RegKeyTest, LookupKeyReturnsSystemCodesAndKeepsItsHandleOnFailure) {
  {
    RegKey cls(HKEY_CLASSES_ROOT, "CLSID\\{Tessellor}\\LocalServer32", true);
    // The empty name addresses the key's default value, which the lookups below read by passing a
    // null name.
    ASSERT_TRUE(cls.SetString("", "/usr/bin/tessellor"));
  }
  RegLookupKey lookup;
  char buffer[64] = {};
  std::uint32_t size = sizeof buffer;
  EXPECT_EQ(lookup.QueryValue(buffer, nullptr, &size), ERROR_INVALID_HANDLE);  // nothing open
  ASSERT_EQ(lookup.Open(HKEY_CLASSES_ROOT, "clsid\\{TESSELLOR}\\LocalServer32", KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(lookup.Open(HKEY_CLASSES_ROOT, "CLSID\\{Missing}", KEY_READ), ERROR_FILE_NOT_FOUND);
  // The size is input and output: it gives the room in the buffer and comes back as the value's
  // length, so it is set again before each query that depends on it.
  size = sizeof buffer;
  ASSERT_EQ(lookup.QueryValue(buffer, nullptr, &size), ERROR_SUCCESS);  // still the first key
  EXPECT_EQ(std::string(buffer, size), "/usr/bin/tessellor");
  size = 4;
  EXPECT_EQ(lookup.QueryValue(buffer, nullptr, &size), ERROR_MORE_DATA);
  // A buffer that is too small still reports the full length: "/usr/bin/tessellor" has 18 bytes.
  // The caller can then retry with enough room.
  EXPECT_EQ(size, 18u);
  EXPECT_EQ(lookup.QueryValue(buffer, "Missing", &size), ERROR_FILE_NOT_FOUND);
  lookup.Close();
  EXPECT_EQ(lookup.QueryValue(buffer, nullptr, &size), ERROR_INVALID_HANDLE);
}

TEST_F(RegKeyTest, EnsureFolderMakesMissingLevelsAndRefusesFiles) {
  const fs::path base = root_ / "folders";
  fs::create_directories(base / "exists");
  std::ofstream(base / "file.txt") << "x";
  struct Case {
    const char* what;
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {"three missing levels", (base / "a/b/c").string(), true},
      {"an existing folder", (base / "exists").string(), true},
      {"trailing slash", (base / "d/e/").string(), true},
      {"relative to the working folder", "rel/x/y", true},
      {"a file", (base / "file.txt").string(), false},
      {"below a file", (base / "file.txt/sub").string(), false},
      {"empty", "", false},
  };
  const fs::path cwd = fs::current_path();
  // The relative case needs a known working folder. That folder belongs to the whole process, so
  // it is put back after the loop for the tests that follow.
  fs::current_path(base);
  for (const Case& c : cases) {
    EXPECT_EQ(EnsureFolder(c.path), c.ok) << c.what;
    if (c.ok) {
      EXPECT_TRUE(fs::is_directory(c.path)) << c.what;
    }
  }
  fs::current_path(cwd);
  // Checked by its absolute path after the working folder is restored, which proves that the
  // relative path was resolved against `base`.
  EXPECT_TRUE(fs::is_directory(base / "rel/x/y"));
  EXPECT_TRUE(fs::is_regular_file(base / "file.txt"));
}

}  // namespace
