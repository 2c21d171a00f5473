// The control's download and installation from a loopback server: a good package is
// unpacked into the data folder and registered so the presence check finds it; a
// wrong digest, a cut-off or stalled download, a hostile or too old package and a
// stop keep nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/base/regkey.h"
#include "host/control/controlregistration.h"
#include "host/install/controlinstaller.h"
#include "loopback.h"
#include "packages.h"
#include "stringids.h"
#include "stringtable.h"

namespace fs = std::filesystem;
using packages::Entry;

namespace {

// Drives a ControlInstaller against a loopback server and compares what its callbacks report with
// what is left on disk and in the registry. MakeInstaller wires the callbacks to the fixture's
// got_; Install publishes the bytes, starts the installer and runs the event loop until finished
// arrives. The abort test starts the installer itself, since Install waits for an end that a stop
// doesn't report. got_ outlives a single run, so a test that installs more than once has to reset
// it in between.
struct Outcome {
  bool done = false;
  InstallOutcome outcome = InstallOutcome::Failed;
  std::string message;
  int beginData = 0, endData = 0, finishedCalls = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
};

class InstallerTest : public testing::Test {
 protected:
  // The callbacks hold this, so the installer must not outlive the fixture. The default stall
  // limit of 30000 ms lies beyond the 20000 ms wait in Install, so a stall ends a run there only
  // when a case passes a shorter one.
  std::unique_ptr<ControlInstaller> MakeInstaller(int stallMs = 30000) {
    ControlInstaller::Callbacks cb;
    cb.beginData = [this] { ++got_.beginData; };
    cb.endData = [this] { ++got_.endData; };
    cb.progress = [this](std::int64_t r, std::int64_t e) { got_.progress.emplace_back(r, e); };
    cb.finished = [this](InstallOutcome o, const std::string& m) {
      got_.done = true;
      ++got_.finishedCalls;
      got_.outcome = o;
      got_.message = m;
    };
    net::TransferOptions options;
    options.stallTimeoutMs = stallMs;
    return std::make_unique<ControlInstaller>(std::move(cb), options);
  }
  // Serves `bytes` at /pavonix.tar.gz and installs it, expecting `digest`.
  void Install(const std::string& bytes, const std::string& digest, loopback::TestServer::Route route = {},
               int stallMs = 30000) {
    // The caller's route only says how to serve, such as chunks, delays or status; its body is
    // replaced here.
    route.body = bytes;
    server_.Add("/pavonix.tar.gz", route);
    auto installer = MakeInstaller(stallMs);
    ASSERT_TRUE(installer->Start({server_.Url("/pavonix.tar.gz"), digest}, Folder()));
    EXPECT_FALSE(got_.done);  // never from inside Start
    ASSERT_TRUE(loopback::WaitFor([&] { return got_.done; }, 20000));
    EXPECT_FALSE(installer->Downloading());
    // Copied because the installer is destroyed when this helper returns.
    library_ = installer->InstalledLibrary();
  }
  fs::path Folder() const { return ControlInstallFolder(); }
  // Nothing of a download or installation is left in the data folder.
  void ExpectNothingKept() {
    // The list holds folders too and must match exactly, so a partial download or a half-unpacked
    // folder would show up; only the empty parent folder may stay.
    EXPECT_EQ(packages::FilesBelow(sandbox_.Data()), (std::vector<std::string>{"reelwright"}))
        << "left: " << ::testing::PrintToString(packages::FilesBelow(sandbox_.Data()));
    std::string path;
    EXPECT_FALSE(RegisteredControlPath(&path)) << path;
  }

  // Declared first, so the test's registry and data folder exist before the other members are
  // built and go after them.
  packages::Sandbox sandbox_;
  loopback::TestServer server_;
  Outcome got_;
  fs::path library_;
};

TEST_F(InstallerTest, AGoodPackageIsInstalledInTheDataFolderAndRegistered) {
  const std::string engine = packages::FixtureLibrary("4_0");
  // The library sits one folder down in this package and has to be found there. The package's own
  // pavonix folder lands inside the installation folder, hence pavonix/pavonix in the list below.
  const std::string bytes = packages::MakeArchive(
      {{Entry::Folder, "pavonix", ""}, {Entry::File, "pavonix/libpavonix.so", engine},
       {Entry::File, "pavonix/README", "the engine"}});
  EXPECT_FALSE(IsControlPresent());
  loopback::TestServer::Route route;
  // Small pieces a millisecond apart make the download pass through partial states instead of
  // arriving at once.
  route.chunkSize = 1024;
  route.chunkDelayMs = 1;
  Install(bytes, Sha256Hex(bytes), route);
  ASSERT_EQ(got_.outcome, InstallOutcome::Installed) << got_.message;
  EXPECT_EQ(got_.finishedCalls, 1);
  EXPECT_EQ(got_.beginData, 1);
  EXPECT_EQ(got_.endData, 1);
  ASSERT_FALSE(got_.progress.empty());
  EXPECT_EQ(got_.progress.back(), std::make_pair(static_cast<std::int64_t>(bytes.size()),
                                                 static_cast<std::int64_t>(bytes.size())));
  EXPECT_EQ(library_, Folder() / "pavonix" / "libpavonix.so");
  std::string registered;
  ASSERT_TRUE(RegisteredControlPath(&registered));
  EXPECT_EQ(registered, library_.string());
  EXPECT_EQ(packages::ReadAll(registered), engine);
  EXPECT_TRUE(IsControlPresent());
  // The download itself is gone; only the installation stays.
  EXPECT_EQ(packages::FilesBelow(sandbox_.Data() / "reelwright"),
            (std::vector<std::string>{"pavonix", "pavonix/pavonix", "pavonix/pavonix/README",
                                      "pavonix/pavonix/libpavonix.so"}));
}

TEST_F(InstallerTest, ANewInstallationReplacesTheOldOneWhole) {
  // old-only is in the first package alone, so the exact list at the end shows the folder was
  // replaced and not unpacked over.
  const std::string first = packages::MakeArchive(
      {{Entry::File, "libpavonix.so", packages::FixtureLibrary("4_0")}, {Entry::File, "old-only", "x"}});
  Install(first, Sha256Hex(first));
  ASSERT_EQ(got_.outcome, InstallOutcome::Installed) << got_.message;
  // Left set, done would make Install's wait return at once, before the second run had ended.
  got_ = {};
  const std::string second = packages::MakeArchive({{Entry::File, "libpavonix.so", packages::FixtureLibrary("4_0")}});
  Install(second, Sha256Hex(second));
  ASSERT_EQ(got_.outcome, InstallOutcome::Installed) << got_.message;
  EXPECT_EQ(packages::FilesBelow(sandbox_.Data() / "reelwright"),
            (std::vector<std::string>{"pavonix", "pavonix/libpavonix.so"}));
}

TEST_F(InstallerTest, AWrongOrMissingDigestIsUntrustedAndNothingIsKept) {
  const std::string bytes = packages::MakeArchive({{Entry::File, "libpavonix.so", packages::FixtureLibrary("4_0")}});
  std::string other = Sha256Hex(bytes);
  // Changes one digit, so the digest keeps its length and form but is wrong: a 0 becomes 1,
  // anything else becomes 0.
  other[10] = other[10] == '0' ? '1' : '0';
  // A digest that can't be compared counts as a wrong one: the outcome is Untrusted, not Failed,
  // and the check isn't skipped.
  for (const std::string& digest : {other, std::string(), std::string("not hex at all")}) {
    SCOPED_TRACE(digest);
    got_ = {};
    Install(bytes, digest);
    EXPECT_EQ(got_.outcome, InstallOutcome::Untrusted);
    ExpectNothingKept();
    EXPECT_FALSE(IsControlPresent());
  }
}

TEST_F(InstallerTest, FailedDownloadsAndBadPackagesKeepNothing) {
  const std::string good = packages::MakeArchive({{Entry::File, "libpavonix.so", packages::FixtureLibrary("4_0")}});
  struct Case {
    const char* what;
    std::string bytes;
    loopback::TestServer::Route route;
    int stallMs;
  };
  loopback::TestServer::Route cutOff;
  cutOff.stallAfter = good.size() / 2;
  cutOff.closeEarly = true;
  loopback::TestServer::Route stalls;
  // A third of the body is sent and closeEarly isn't set, so it is the 400 ms stall limit of this
  // case that has to end the run.
  stalls.stallAfter = good.size() / 3;
  loopback::TestServer::Route missing;
  missing.status = 404;
  const Case cases[] = {
      {"cut off", good, cutOff, 30000},
      {"stalls", good, stalls, 400},
      {"not found", good, missing, 30000},
      {"not an archive", "just some text, no archive", {}, 30000},
      {"hostile path", packages::MakeArchive({{Entry::File, "libpavonix.so", packages::FixtureLibrary("4_0")},
                                              {Entry::File, "../../escaped", "x"}}),
       {}, 30000},
      {"link out", packages::MakeArchive({{Entry::Symlink, "libpavonix.so", "../../../../etc/passwd"}}), {}, 30000},
      {"no engine", packages::MakeArchive({{Entry::File, "README", "nothing here"}}), {}, 30000},
      {"too old", packages::MakeArchive({{Entry::File, "libpavonix.so", packages::FixtureLibrary("3_9")}}), {}, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    got_ = {};
    // The digest fits the full bytes, so the malformed packages get past that check and must be
    // refused later on. The broken transfers must end as Failed too, not as Untrusted.
    Install(c.bytes, Sha256Hex(c.bytes), c.route, c.stallMs);
    EXPECT_EQ(got_.outcome, InstallOutcome::Failed);
    EXPECT_FALSE(got_.message.empty());
    ExpectNothingKept();
    EXPECT_FALSE(fs::exists(sandbox_.Top() / "escaped"));
  }
}

TEST_F(InstallerTest, AbortMidDownloadStopsAndKeepsNothing) {
  // 400 chunks of 1000 bytes, 5 ms apart, take about two seconds, so the stop comes well before
  // the end.
  const std::string bytes = loopback::Pattern(400000);
  loopback::TestServer::Route slow;
  slow.body = bytes;
  slow.chunkSize = 1000;
  slow.chunkDelayMs = 5;
  server_.Add("/pavonix.tar.gz", slow);
  auto installer = MakeInstaller();
  ASSERT_TRUE(installer->Start({server_.Url("/pavonix.tar.gz"), Sha256Hex(bytes)}, Folder()));
  ASSERT_TRUE(loopback::WaitFor([&] { return got_.beginData > 0 && !got_.progress.empty(); }, 10000));
  EXPECT_TRUE(installer->Downloading());
  installer->Abort();
  EXPECT_FALSE(installer->Downloading());
  // Gives events already queued at the stop time to run, so a late finished call would be seen.
  loopback::Spin(100);
  EXPECT_FALSE(got_.done);  // a stop reports nothing
  ExpectNothingKept();
}

TEST_F(InstallerTest, TheSettingsNameThePackageAndItsDigest) {
  ControlPackage package = ConfiguredControlPackage();
  EXPECT_EQ(package.url, LoadResString(IDS_CONTROL_DOWNLOAD_URL));
  EXPECT_EQ(package.sha256, "");
  {
    RegKey key(registry::HKEY_CURRENT_USER, IDS_APP_KEY_PATH, true);
    key.SetString(kControlPackageUrlValue, " http://127.0.0.1:1/p.tar.gz ");
    key.SetString(kControlPackageDigestValue, " ABCDEF0123 ");
  }
  package = ConfiguredControlPackage();
  EXPECT_EQ(package.url, "http://127.0.0.1:1/p.tar.gz");
  // Spaces are trimmed and the digest is put in lower case; its length isn't checked at this
  // point, as ten digits come through.
  EXPECT_EQ(package.sha256, "abcdef0123");
  // An address this program can't download starts nothing.
  auto installer = MakeInstaller();
  EXPECT_FALSE(installer->Start({"gopher://example/p", "00"}, Folder()));
  EXPECT_FALSE(installer->Downloading());
}

}  // namespace
