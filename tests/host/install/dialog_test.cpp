// The installation dialog, offscreen, against a loopback server: Install, its states,
// texts and buttons, progress, Stop, the refusals, and the start-up steps that show
// it when the control's registration is gone.
#define LOOPBACK_OWN_APPLICATION
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <filesystem>

#include "app/base/regkey.h"
#include "dialogs/install/installcontroldialog.h"
#include "frame/importcommand.h"
#include "frame/mainframe.h"
#include "host/control/controlregistration.h"
#include "host/loader/resourceloader.h"
#include "loopback.h"
#include "packages.h"
#include "qtapplication.h"
#include "stringids.h"
#include "stringtable.h"

namespace fs = std::filesystem;
using packages::Entry;

namespace {

// The initialiser runs before main, so the registration is done before a test creates its first
// widget.
const bool registered = testsupport::RegisterQtApplication();

// Expected texts come from the string table, so the tests check which text is shown and not its
// wording.
QString Text(unsigned id) { return QString::fromStdString(LoadResString(id)); }

class InstallDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    dialog_ = std::make_unique<InstallControlDialog>(nullptr, Options());
    dialog_->show();
  }
  static net::TransferOptions Options() {
    net::TransferOptions options;
    // Half a second lets the stalled server test end quickly, and is still far above the 5 and 10
    // ms chunk delays that other tests use to slow a download down.
    options.stallTimeoutMs = 500;
    return options;
  }
  template <class T>
  T* Child(const char* name) {
    T* w = dialog_->findChild<T*>(QString::fromLatin1(name));
    // The function returns a value, so an ASSERT can't be used here. The failure is logged with
    // the child's name, and the null pointer still goes to the caller.
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QPushButton* Install() { return Child<QPushButton>("install"); }
  QString Status() { return Child<QLabel>("status")->text(); }
  // The caller's route sets only pace and headers; the body is filled in here. The digest is
  // passed apart from the bytes so that a test can hand over one that doesn't match. A second call
  // serves a new package at the same path, which the retry test relies on.
  void Serve(const std::string& bytes, const std::string& digest, loopback::TestServer::Route route = {}) {
    route.body = bytes;
    server_.Add("/pavonix.tar.gz", route);
    dialog_->SetPackage({server_.Url("/pavonix.tar.gz"), digest});
  }
  bool WaitIdle() {
    return loopback::WaitFor([&] { return !dialog_->IsDownloading(); }, 20000);
  }
  // Closes the message boxes that come up, remembering their texts.
  void CatchMessageBoxes() {
    // A modal message box runs its own event loop and holds up the code that opened it, so it has
    // to be closed from within that loop, which a timer can do. The dialog owns the timer and
    // deletes it.
    auto* timer = new QTimer(dialog_.get());
    QObject::connect(timer, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
          boxes_.push_back(box->text());
          box->accept();
        }
    });
    timer->start(10);
  }

  // Members are destroyed in reverse order, so the dialog goes while the server and the sandbox it
  // uses still exist.
  packages::Sandbox sandbox_;
  loopback::TestServer server_;
  std::unique_ptr<InstallControlDialog> dialog_;
  QStringList boxes_;
};

TEST_F(InstallDialogTest, StartsNotInstalledWithInstallAndExit) {
  EXPECT_EQ(dialog_->windowTitle(), Text(21060));
  EXPECT_EQ(Install()->text(), Text(IDS_INSTALL_BUTTON));
  EXPECT_TRUE(Install()->isDefault());
  // SetUp has shown the dialog, so isVisible can tell shown children from hidden ones; in a window
  // not shown it would be false for both kinds.
  EXPECT_TRUE(Child<QPushButton>("exit")->isVisible());
  EXPECT_FALSE(Child<QPushButton>("continue")->isVisible());
  EXPECT_FALSE(Child<QProgressBar>("progress")->isVisible());
  EXPECT_EQ(Status(), Text(21065));
  EXPECT_FALSE(dialog_->IsInstalled());
}

TEST_F(InstallDialogTest, InstallDownloadsWithProgressAndEndsAtContinue) {
  const std::string bytes = packages::MakeArchive({{Entry::File, "libpavonix.so", packages::FixtureLibrary("4_0")},
                                                   {Entry::File, "padding", loopback::Pattern(60000)}},
                                                  packages::Format::Tar);
  loopback::TestServer::Route route;
  // The padding alone fills 15 chunks (60000 / 4096, rounded up), so at 10 ms each the download
  // lasts roughly 150 ms or more, long enough to look at its running state.
  route.chunkSize = 4096;
  route.chunkDelayMs = 10;
  Serve(bytes, Sha256Hex(bytes), route);
  Install()->click();
  EXPECT_EQ(Install()->text(), Text(IDS_STOP_BUTTON));
  EXPECT_FALSE(Child<QPushButton>("exit")->isEnabled());
  EXPECT_EQ(Status(), Text(IDS_INSTALL_DOWNLOADING));
  auto* bar = Child<QProgressBar>("progress");
  ASSERT_TRUE(loopback::WaitFor([&] { return bar->isVisible() && bar->value() > 0; }, 10000));
  // The bar counts in units of 16 bytes, rounded down, since a progress bar holds its range as
  // int. A package of 65536 bytes would give a maximum of 4096.
  EXPECT_EQ(bar->maximum(), static_cast<int>(bytes.size() / 16));
  // The strip moves 32 steps every 100 ms.
  const int phase = dialog_->Phase();
  // 250 ms spans two steps of the strip, so a change shows even if one of them comes late.
  loopback::Spin(250);
  EXPECT_NE(dialog_->Phase(), phase);
  EXPECT_EQ(dialog_->Phase() % 32, 0);
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(dialog_->IsInstalled());
  EXPECT_EQ(Status(), Text(IDS_INSTALL_SUCCEEDED));
  EXPECT_TRUE(Child<QPushButton>("continue")->isVisible());
  EXPECT_FALSE(Child<QPushButton>("exit")->isVisible());
  EXPECT_FALSE(Install()->isVisible());
  EXPECT_FALSE(bar->isVisible());
  EXPECT_TRUE(IsControlPresent());
  Child<QPushButton>("continue")->click();
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
}

TEST_F(InstallDialogTest, AnAddressThatCannotBeFetchedLeavesInstallForARetry) {
  for (const char* address : {"gopher://example.com/pavonix.tar.gz", "", "not an address"}) {
    SCOPED_TRACE(address);
    dialog_->SetPackage({address, std::string(64, '0')});
    Install()->click();
    // No event loop is run between the click and these checks, so the refusal has to be complete
    // when click returns. The status keeps its downloading text, while the buttons are already
    // back in their starting state.
    EXPECT_FALSE(dialog_->IsDownloading());
    EXPECT_EQ(Status(), Text(IDS_INSTALL_DOWNLOADING));
    EXPECT_EQ(Install()->text(), Text(IDS_INSTALL_BUTTON));
    EXPECT_TRUE(Child<QPushButton>("exit")->isEnabled());
    // The strip stands still: no download runs.
    const int phase = dialog_->Phase();
    loopback::Spin(250);
    EXPECT_EQ(dialog_->Phase(), phase);
  }
}

TEST_F(InstallDialogTest, ADownloadOfUnknownSizeKeepsTheBarAtZero) {
  const std::string bytes = packages::MakeArchive({{Entry::File, "libpavonix.so", packages::FixtureLibrary("4_0")},
                                                   {Entry::File, "padding", loopback::Pattern(100000)}},
                                                  packages::Format::Tar);
  loopback::TestServer::Route route;
  // The server leaves out the length, so there is no total to measure progress against. The
  // padding again spreads the download over many chunks, giving the polls below time to see the
  // bar.
  route.withLength = false;
  route.chunkSize = 4096;
  route.chunkDelayMs = 5;
  Serve(bytes, Sha256Hex(bytes), route);
  Install()->click();
  auto* bar = Child<QProgressBar>("progress");
  ASSERT_TRUE(loopback::WaitFor([&] { return bar->isVisible(); }, 10000));
  bool moved = false;
  ASSERT_TRUE(loopback::WaitFor([&] {
    // The flag keeps a non-zero value seen at one poll, so the test fails even if the bar is back
    // at zero by the end.
    moved = moved || bar->value() != 0;
    return !dialog_->IsDownloading();
  }, 20000));
  EXPECT_FALSE(moved);
  EXPECT_TRUE(dialog_->IsInstalled());
}

TEST_F(InstallDialogTest, AWrongDigestShowsTheUntrustedTextWithoutABoxAndKeepsNothing) {
  const std::string bytes = packages::MakeArchive({{Entry::File, "libpavonix.so", packages::FixtureLibrary("4_0")}});
  // The archive itself is a good one, so only the digest can be the reason for the refusal.
  Serve(bytes, std::string(64, '0'));
  CatchMessageBoxes();
  Install()->click();
  ASSERT_TRUE(WaitIdle());
  // The timer that closes boxes fires every 10 ms, so this leaves several turns to catch a box
  // that opens after the download has ended.
  loopback::Spin(50);
  EXPECT_EQ(Status(), Text(IDS_INSTALL_NOT_INSTALLED));
  EXPECT_TRUE(boxes_.isEmpty());
  EXPECT_FALSE(dialog_->IsInstalled());
  EXPECT_EQ(Install()->text(), Text(IDS_INSTALL_BUTTON));
  EXPECT_TRUE(Child<QPushButton>("exit")->isEnabled());
  // Neither the downloaded archive nor an unpacked library may be left in the data folder.
  EXPECT_EQ(packages::FilesBelow(sandbox_.Data()), (std::vector<std::string>{"reelwright"}));
  EXPECT_FALSE(IsControlPresent());
}

TEST_F(InstallDialogTest, AFailureShowsTheErrorTextAndABoxAndInstallRetries) {
  // The digest served with this archive is right, so it passes that check and fails only when the
  // entry's path climbs out of the target folder.
  const std::string bytes = packages::MakeArchive({{Entry::File, "../../escaped", "x"}});
  Serve(bytes, Sha256Hex(bytes));
  CatchMessageBoxes();
  Install()->click();
  ASSERT_TRUE(WaitIdle());
  // The box may come up after the dialog has gone idle, so it gets a wait of its own.
  ASSERT_TRUE(loopback::WaitFor([&] { return !boxes_.isEmpty(); }, 5000));
  EXPECT_TRUE(boxes_.front().contains("outside")) << boxes_.front().toStdString();
  EXPECT_EQ(Status(), Text(IDS_INSTALL_FAILED));
  EXPECT_FALSE(fs::exists(sandbox_.Top() / "escaped"));
  // Install again, now with a good package.
  const std::string good = packages::MakeArchive({{Entry::File, "libpavonix.so", packages::FixtureLibrary("4_0")}});
  // The same address now serves other bytes with their own digest, so nothing left from the failed
  // attempt may get in the way.
  Serve(good, Sha256Hex(good));
  Install()->click();
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(dialog_->IsInstalled());
}

TEST_F(InstallDialogTest, StopMidDownloadReturnsToTheStartWithoutABox) {
  // These bytes are no archive, which doesn't matter because the download never completes: 500
  // chunks of 1000 bytes at 5 ms each take about 2.5 seconds, and Stop comes long before that.
  const std::string bytes = loopback::Pattern(500000);
  loopback::TestServer::Route slow;
  slow.chunkSize = 1000;
  slow.chunkDelayMs = 5;
  Serve(bytes, Sha256Hex(bytes), slow);
  CatchMessageBoxes();
  Install()->click();
  ASSERT_TRUE(loopback::WaitFor([&] { return Child<QProgressBar>("progress")->isVisible(); }, 10000));
  Install()->click();  // Stop
  // As with a refused address, there is no wait here: stopping has to be finished when click
  // returns.
  EXPECT_FALSE(dialog_->IsDownloading());
  EXPECT_EQ(Install()->text(), Text(IDS_INSTALL_BUTTON));
  EXPECT_EQ(Status(), Text(IDS_INSTALL_NOT_INSTALLED));
  EXPECT_TRUE(Child<QPushButton>("exit")->isEnabled());
  EXPECT_FALSE(Child<QProgressBar>("progress")->isVisible());
  // Late signals from the cancelled transfer get time to arrive; they must not bring up a failure
  // box.
  loopback::Spin(100);
  EXPECT_TRUE(boxes_.isEmpty());
  EXPECT_EQ(packages::FilesBelow(sandbox_.Data()), (std::vector<std::string>{"reelwright"}));
}

TEST_F(InstallDialogTest, AStalledServerFailsAndTheDialogStaysUsable) {
  const std::string bytes = packages::MakeArchive({{Entry::File, "libpavonix.so", packages::FixtureLibrary("4_0")}});
  loopback::TestServer::Route stalls;
  // The server goes quiet after 100 bytes, and the stall limit set in Options ends the transfer.
  // Unlike a wrong digest or Stop, this counts as a failure and brings up a box.
  stalls.stallAfter = 100;
  Serve(bytes, Sha256Hex(bytes), stalls);
  CatchMessageBoxes();
  Install()->click();
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(loopback::WaitFor([&] { return !boxes_.isEmpty(); }, 5000));
  EXPECT_EQ(Status(), Text(IDS_INSTALL_FAILED));
  EXPECT_TRUE(Install()->isEnabled());
  EXPECT_TRUE(Child<QPushButton>("exit")->isEnabled());
  Child<QPushButton>("exit")->click();
  EXPECT_EQ(dialog_->result(), QDialog::Rejected);
}

// Start-up with the engine's registration gone: the dialog comes up; Install, then
// Continue, and the program goes on with the engine registered from the data folder.
// With a wrong digest it says so and the program ends with nothing installed.
TEST(StartupTest, WithoutTheEngineTheInstallationDialogRunsAndDecides) {
  for (const bool rightDigest : {true, false}) {
    SCOPED_TRACE(rightDigest);
    packages::Sandbox sandbox;
    loopback::TestServer server;
    const std::string bytes = packages::MakeArchive({{Entry::File, "libpavonix.so", packages::BuiltEngine()}},
                                                    packages::Format::Tar);
    server.Add("/engine.tar", {200, "application/x-tar", bytes});
    {
      // The dialog in this test is never given a package by SetPackage, so its address and digest
      // come from these values. They must be written before the start-up checks run, and the block
      // closes the key by then.
      RegKey key(registry::HKEY_CURRENT_USER, IDS_APP_KEY_PATH, true);
      key.SetString(kControlPackageUrlValue, server.Url("/engine.tar"));
      key.SetString(kControlPackageDigestValue, rightDigest ? Sha256Hex(bytes) : std::string(64, 'a'));
    }
    ASSERT_FALSE(IsControlPresent());
    QString seen;
    QStringList boxes;  // a failure's message box would wait for a click for ever
    bool shown = false;
    // The callback's answer, whether the dialog ended up installed, decides whether the program
    // goes on.
    const bool goesOn = RunStartupChecks([&] {
      shown = true;
      InstallControlDialog dialog;
      QTimer closer;
      QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            boxes << box->text();
            box->accept();
          }
      });
      closer.start(10);
      // exec below doesn't return until a button closes the dialog, so the clicks are queued first
      // and run inside its event loop.
      QTimer::singleShot(0, [&] {
        dialog.findChild<QPushButton*>("install")->click();
        // A sanitizer build unpacks and hashes its large engine slowly.
        loopback::WaitFor([&] { return !dialog.IsDownloading(); }, 120000);
        seen = dialog.findChild<QLabel*>("status")->text();
        // Continue is visible only after a successful install. One of the two buttons is clicked
        // in either case, or exec would never return.
        if (auto* next = dialog.findChild<QPushButton*>("continue"); next->isVisible())
          next->click();
        else
          dialog.findChild<QPushButton*>("exit")->click();
      });
      dialog.exec();
      return dialog.IsInstalled();
    });
    EXPECT_TRUE(shown);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    std::string path;
    RegKey app(registry::HKEY_CURRENT_USER, IDS_APP_KEY_PATH, false);
    // The program's own path is expected in both rounds, so the checks have to store it even when
    // the install fails.
    ASSERT_TRUE(app.GetString("Path", path));
    EXPECT_EQ(path, QCoreApplication::applicationFilePath().toStdString());
    if (rightDigest) {
      EXPECT_TRUE(goesOn);
      EXPECT_EQ(seen, Text(IDS_INSTALL_SUCCEEDED));
      ASSERT_TRUE(IsControlPresent());
      ASSERT_TRUE(RegisteredControlPath(&path));
      EXPECT_EQ(fs::path(path), ControlInstallFolder() / "libpavonix.so");
      FileVersion version;
      ASSERT_TRUE(ReadLibraryVersion(path, &version));
      EXPECT_GE(version.Major(), 4u);
      // The second start finds it and shows nothing.
      EXPECT_TRUE(RunStartupChecks([] {
        ADD_FAILURE() << "the dialog came up again";
        return false;
      }));
      // The main window comes up with the engine from the data folder.
      ResourceLoader* loader = ResourceLoader::Create();
      {
        // The block destroys the frame before the loader it was created with is shut down and
        // released.
        CMainFrame frame;
        std::string error;
        EXPECT_TRUE(frame.Create(loader, &error)) << error;
      }
      loader->Shutdown();
      loader->Release();
    } else {
      EXPECT_FALSE(goesOn);
      EXPECT_EQ(seen, Text(IDS_INSTALL_NOT_INSTALLED));
      EXPECT_FALSE(IsControlPresent());
      EXPECT_EQ(packages::FilesBelow(sandbox.Data()), (std::vector<std::string>{"reelwright"}));
    }
  }
}

}  // namespace
