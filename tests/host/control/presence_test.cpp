/*
 * Checks how the control's library is judged by version and how it gets registered. Library files
 * (built, fixture, damaged or missing) go through ReadLibraryVersion, while registrations made by
 * RegisterControl, UseBuildTreeControl or the pavonix-register tool are read back with
 * RegisteredControlPath, IsControlPresent or a direct key lookup. The tests that register
 * something share the process's registry, so they make a TempRegistry first. Where the saved state
 * matters, RegResetForTesting comes before the read.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/base/regkey.h"
#include "host/control/controlregistration.h"
#include "registry_env.h"

namespace {

TEST(ControlVersion, ReadsTheNoteOfTheBuiltLibraryAndFixtures) {
  struct Case {
    std::string path;
    bool readable;
    std::uint32_t major, minor;
  } cases[] = {
      {BuiltLibrary(), true, 4, 0},
      {Fixture("libpavonix_v3_9.so"), true, 3, 9},
      {Fixture("libpavonix_v4_0.so"), true, 4, 0},
      {Fixture("no-such-library.so"), false, 0, 0},
      {std::string(REELWRIGHT_SOURCE_DIR) + "/tests/host/control/presence_test.cpp", false, 0, 0},
      // Small hand-made files: 64-bit little-endian and 32-bit big-endian layouts.
      {std::string(REELWRIGHT_SOURCE_DIR) + "/src/host/control/fuzz/seeds/fuzz_version_note/le64-4.2.so", true, 4, 2},
      {std::string(REELWRIGHT_SOURCE_DIR) + "/src/host/control/fuzz/seeds/fuzz_version_note/be32-3.1.so", true, 3, 1},
  };
  for (const Case& c : cases) {
    FileVersion v;
    EXPECT_EQ(ReadLibraryVersion(c.path, &v), c.readable) << c.path;
    // A refused file ends its row here, so nothing is required of v after a failed read.
    if (!c.readable) continue;
    EXPECT_EQ(v.Major(), c.major) << c.path;
    EXPECT_EQ(v.Minor(), c.minor) << c.path;
  }
}

TEST(ControlVersion, DamagedFilesAreRefusedNotRead) {
  TempRegistry temp;  // only for its folder
  std::ifstream in(Fixture("libpavonix_v4_0.so"), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The edits below write at offsets up to 0x2F and copy the first 16 bytes, so a fixture that
  // can't be opened, which gives an empty vector, has to stop the test here.
  ASSERT_GT(bytes.size(), 1000u);
  auto write = [&](const std::string& name, const std::vector<char>& b) {
    std::string p = temp.folder() + "/" + name;
    // The stream is a temporary, so the file is flushed and closed before its path is handed back.
    std::ofstream(p, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
    return p;
  };
  // Cut off before the section headers (they lie at the end of the file).
  std::vector<char> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
  // Section headers pointing far beyond the end.
  std::vector<char> wild = bytes;
  // In a 64-bit ELF header, bytes 0x28 to 0x2F hold the offset of the section header table. Eight
  // bytes of 0x7F make 0x7F7F7F7F7F7F7F7F, which stays positive even as a signed number, so the
  // reader can't refuse it merely for being negative.
  for (int i = 0; i < 8; ++i) wild[0x28 + static_cast<std::size_t>(i)] = static_cast<char>(0x7F);
  std::vector<char> headerOnly(bytes.begin(), bytes.begin() + 16);
  for (const std::string& p : {write("cut.so", cut), write("wild.so", wild), write("ident.so", headerOnly)}) {
    FileVersion v;
    EXPECT_FALSE(ReadLibraryVersion(p, &v)) << p;
  }
}

TEST(ControlPresence, PassesForVersionFourOrLaterOtherwiseRunsTheInstallDialog) {
  TempRegistry temp;
  struct Case {
    const char* what;
    std::string registered;  // empty: no registration at all
    bool present;
  } cases[] = {
      {"the built library", BuiltLibrary(), true},
      {"a 4.0 library", Fixture("libpavonix_v4_0.so"), true},
      {"a 3.9 library", Fixture("libpavonix_v3_9.so"), false},
      {"a missing file", temp.folder() + "/gone/libpavonix.so", false},
      {"no registration", "", false},
  };
  for (const Case& c : cases) {
    // Each row must start unregistered. The last row registers nothing itself, so without this it
    // would find the path left by the row before.
    RegKey(registry::HKEY_CLASSES_ROOT, "CLSID", true).DeleteKey(kPavonixClassId);
    if (!c.registered.empty()) {
      ASSERT_TRUE(RegisterControl(c.registered));
    }
    EXPECT_EQ(IsControlPresent(), c.present) << c.what;
    // With a good library the callback must not run and the result is true whatever it would have
    // answered. Otherwise it runs once and its answer is the result: for the 3.9 library with
    // installed true, dialogs is 1 and ok is true, although the registration still names the 3.9
    // file.
    for (bool installed : {false, true}) {
      int dialogs = 0;
      bool ok = EnsureControlPresent([&] {
        ++dialogs;
        return installed;
      });
      EXPECT_EQ(dialogs, c.present ? 0 : 1) << c.what;
      EXPECT_EQ(ok, c.present || installed) << c.what;
    }
  }
}

TEST(ControlRegistration, WritesTheServerKeyAndRegistersABuildTreesLibrary) {
  TempRegistry temp;
  ASSERT_TRUE(RegisterControl("/opt/somewhere/libpavonix.so"));
  std::string path;
  ASSERT_TRUE(RegisteredControlPath(&path));
  EXPECT_EQ(path, "/opt/somewhere/libpavonix.so");
  // The key is spelled out here rather than taken from kPavonixServerKey, so a change to that
  // constant would not go unnoticed.
  RegLookupKey key;
  EXPECT_EQ(key.Open(registry::HKEY_CLASSES_ROOT,
                     "clsid\\{86a88967-7a20-11d2-8eda-00600818edb1}\\InprocServer32", registry::KEY_READ),
            registry::ERROR_SUCCESS)
      << "the key the start-up check reads";

  // The build's bin folder is a build tree; a folder without the library is not.
  EXPECT_TRUE(UseBuildTreeControl(REELWRIGHT_BIN_DIR));
  ASSERT_TRUE(RegisteredControlPath(&path));
  EXPECT_EQ(std::filesystem::path(path), std::filesystem::weakly_canonical(BuiltLibrary()));
  EXPECT_TRUE(IsControlPresent());
  // A refused folder must also leave the earlier registration in place, which the two lines after
  // this check.
  EXPECT_FALSE(UseBuildTreeControl(temp.folder()));
  ASSERT_TRUE(RegisteredControlPath(&path));
  EXPECT_EQ(std::filesystem::path(path), std::filesystem::weakly_canonical(BuiltLibrary()));
}

// A program run from a build tree uses its build's library, but the user's
// registration (what an installed program loads) stays as it was, on disk too.
TEST(ControlRegistration, ABuildTreeUsesItsLibraryWithoutChangingTheRegistration) {
  TempRegistry temp;
  ASSERT_TRUE(RegisterControl("/opt/installed/libpavonix.so"));
  ASSERT_EQ(registry::RegFlush(), registry::ERROR_SUCCESS);
  ASSERT_TRUE(UseBuildTreeControl(REELWRIGHT_BIN_DIR));
  std::string path;
  ASSERT_TRUE(RegisteredControlPath(&path));
  EXPECT_EQ(std::filesystem::path(path), std::filesystem::weakly_canonical(BuiltLibrary())) << "in use here";
  // This flush gives the build tree's path its chance to reach the disk. If it were saved like an
  // ordinary registration, the read after the reset would find it.
  ASSERT_EQ(registry::RegFlush(), registry::ERROR_SUCCESS);
  registry::RegResetForTesting();  // what the settings file holds
  RegLookupKey key;
  ASSERT_EQ(key.Open(registry::HKEY_CLASSES_ROOT, kPavonixServerKey, registry::KEY_READ), registry::ERROR_SUCCESS);
  char buffer[4096] = {};
  // One byte is held back, so the zeroed end of the buffer terminates the string however much the
  // query fills.
  std::uint32_t size = sizeof buffer - 1;
  ASSERT_EQ(key.QueryValue(buffer, nullptr, &size), registry::ERROR_SUCCESS);
  EXPECT_STREQ(buffer, "/opt/installed/libpavonix.so") << "the user's registration is not rewritten";
}

TEST(ControlRegistration, RegisterToolChecksTheVersionFirst) {
  TempRegistry temp;
  const std::string tool = std::string(REELWRIGHT_BIN_DIR) + "/pavonix-register";
  auto run = [&](const std::string& library) {
    // The quotes keep the shell from splitting a path at spaces. The result is a wait status, not
    // a plain exit code, so callers compare it only with zero.
    std::string command = "'" + tool + "' '" + library + "' >/dev/null 2>&1";
    int status = std::system(command.c_str());
    registry::RegResetForTesting();  // read what the tool saved
    return status;
  };
  // The refused library goes first, while nothing is registered, so that finding no path
  // afterwards proves the tool wrote none.
  EXPECT_NE(run(Fixture("libpavonix_v3_9.so")), 0);
  std::string path;
  EXPECT_FALSE(RegisteredControlPath(&path)) << "a 3.x library is not registered";
  EXPECT_EQ(run(BuiltLibrary()), 0);
  ASSERT_TRUE(RegisteredControlPath(&path));
  EXPECT_EQ(path, BuiltLibrary());
  EXPECT_TRUE(IsControlPresent());
}

}  // namespace
