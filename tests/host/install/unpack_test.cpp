// Unpacking control packages: what a good package gives, and every kind of entry that
// would reach outside the folder, or is no file at all, refused with the folder gone
// and nothing written anywhere else.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/install/packageunpack.h"
#include "packages.h"

namespace fs = std::filesystem;
using packages::Entry;

namespace {

// Writes each archive to one package file in the sandbox, unpacks it into Folder() and checks the
// result code, the error text and what is left on disk. Good packages are read back from the
// folder. For refused ones the whole target folder must be gone, so a package is taken whole or
// not at all, even when the bad entry follows a good one.
class UnpackTest : public testing::Test {
 protected:
  UnpackTest() {
    fs::create_directories(sandbox_.Data());
    archive_ = sandbox_.Top() / "package";
  }
  UnpackResult Unpack(const std::string& bytes, std::string* error = nullptr) {
    // Each call overwrites the same file, which lies beside the data folder and not in it, so
    // unpacked files don't mix with the package.
    packages::WriteAll(archive_, bytes);
    return UnpackPackage(archive_, Folder(), error);
  }
  fs::path Folder() const { return sandbox_.Data() / "reelwright" / "pavonix"; }

  packages::Sandbox sandbox_;
  fs::path archive_;
};

TEST_F(UnpackTest, GoodPackagesUnpackWithTheirFilesFoldersAndInnerLinks) {
  for (packages::Format format : {packages::Format::TarGz, packages::Format::Tar, packages::Format::Zip}) {
    SCOPED_TRACE(static_cast<int>(format));
    // The round before left its files here; they could satisfy the checks for a format that wrote
    // nothing.
    fs::remove_all(Folder());
    // From share, the target ../lib still ends inside the folder, so the link is allowed. share
    // has no folder entry of its own and must be created on the way to the font.
    const std::string bytes = packages::MakeArchive(
        {{Entry::Folder, "lib", ""},
         {Entry::File, "lib/libpavonix.so", "engine bytes"},
         {Entry::File, "./share/fonts/a.ttf", std::string(100000, 'x')},
         {Entry::Symlink, "lib/libpavonix.so.4", "libpavonix.so"},
         {Entry::Symlink, "share/up", "../lib"}},
        format);
    std::string error;
    ASSERT_EQ(Unpack(bytes, &error), UnpackResult::Ok) << error;
    EXPECT_EQ(packages::ReadAll(Folder() / "lib/libpavonix.so"), "engine bytes");
    EXPECT_EQ(packages::ReadAll(Folder() / "share/fonts/a.ttf").size(), 100000u);
    if (format != packages::Format::Zip) {
      EXPECT_EQ(fs::read_symlink(Folder() / "lib/libpavonix.so.4"), "libpavonix.so");
      EXPECT_EQ(packages::ReadAll(Folder() / "share/up/libpavonix.so"), "engine bytes");
    }
  }
}

TEST_F(UnpackTest, HostileEntriesAreRefusedAndNothingIsKept) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    UnpackResult expected;
  };
  // Paths are judged by where they lead: lib/../../escaped goes down one and up two, so it ends
  // one above the folder. Links get a stricter rule: here points to the folder itself and d to
  // sub, both inside, yet writing through them is refused.
  const Case cases[] = {
      {"parent folder", {{Entry::File, "../escaped", "x"}}, UnpackResult::HostilePath},
      {"parent inside", {{Entry::File, "lib/../../escaped", "x"}}, UnpackResult::HostilePath},
      {"absolute", {{Entry::File, (fs::path(REELWRIGHT_BIN_DIR) / "escaped").string(), "x"}},
       UnpackResult::HostilePath},
      {"link out", {{Entry::Symlink, "out", "../.."}}, UnpackResult::HostilePath},
      {"absolute link", {{Entry::Symlink, "out", "/tmp"}}, UnpackResult::HostilePath},
      {"through a link",
       {{Entry::Symlink, "here", "."}, {Entry::File, "here/here/x", "x"}},
       UnpackResult::HostilePath},
      {"link then write through it",
       {{Entry::Symlink, "d", "sub"}, {Entry::Folder, "sub", ""}, {Entry::File, "d/x", "x"}},
       UnpackResult::HostilePath},
      {"hard link out", {{Entry::Hardlink, "h", "../../../etc/passwd"}}, UnpackResult::HostilePath},
      {"hard link to nothing written", {{Entry::Hardlink, "h", "absent"}}, UnpackResult::HostilePath},
      {"file over a link", {{Entry::Symlink, "a", "b"}, {Entry::File, "a", "x"}}, UnpackResult::HostilePath},
      {"fifo", {{Entry::Fifo, "pipe", ""}}, UnpackResult::HostilePath},
      {"a later bad entry", {{Entry::File, "good", "x"}, {Entry::File, "../bad", "x"}}, UnpackResult::HostilePath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_EQ(Unpack(packages::MakeArchive(c.entries, packages::Format::Tar), &error), c.expected);
    EXPECT_FALSE(error.empty());
    // The folder goes but its parent reelwright, made on the way, stays, which is why the list
    // below names it.
    EXPECT_FALSE(fs::exists(Folder()));
    // Nothing anywhere else in the sandbox but the package itself.
    EXPECT_EQ(packages::FilesBelow(sandbox_.Top()),
              (std::vector<std::string>{"data", "data/reelwright", "package"}));
  }
  // The absolute case aims outside the sandbox, where the list above can't see it.
  EXPECT_FALSE(fs::exists(fs::path(REELWRIGHT_BIN_DIR) / "escaped"));
}

TEST_F(UnpackTest, WhatIsNoArchiveIsRefused) {
  const std::string good = packages::MakeArchive({{Entry::File, "libpavonix.so", std::string(5000, 'e')}});
  // The half package begins as a real archive does, yet must end as NotArchive like plain text,
  // with no folder left.
  const std::pair<const char*, std::string> cases[] = {
      {"text", "this is not an archive at all"},
      {"empty", ""},
      {"cut short", good.substr(0, good.size() / 2)},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    std::string error;
    EXPECT_EQ(Unpack(bytes, &error), UnpackResult::NotArchive);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(Folder()));
  }
}

}  // namespace
