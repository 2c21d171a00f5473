// The missing-QuickTime dialog and the centring of a compressor's dialog
// over its owner, as real widgets.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "output/movieformats.h"
#include "output/quicktime/ui/quicktimedialogs.h"
#include "output/quicktime/quicktimeformat.h"
#include "app/base/regkey.h"
#include "qtapplication.h"
#include "testsupport.h"

using namespace testsupport;

namespace {

// The call is the initialiser of a namespace-scope constant, so it runs without any test having to
// make it.
const bool registered = testsupport::RegisterQtApplication();

class QuickTimeDialogs : public ::testing::Test {
 protected:
  // Yes would otherwise hand the address to the desktop; here it lands in opened. The lambda holds
  // this fixture's pointer, which is why TearDown takes it out before the fixture is destroyed.
  void SetUp() override {
    QuickTimeMissingDialog::SetPageOpener([this](const QUrl& url) {
      opened.push_back(url.toString().toStdString());
      return true;
    });
  }
  void TearDown() override { QuickTimeMissingDialog::SetPageOpener(nullptr); }
  // Returns nullopt both when the key is absent and when the value is, so a test can tell "nothing
  // was written" from a stored 0.
  std::optional<std::uint32_t> Silent() {
    RegKey app(registry::HKEY_CURRENT_USER, 129, false);
    std::uint32_t value = 0;
    if (app.IsNull() || !app.GetDWord("SilentQuickTimeFail", value)) return std::nullopt;
    return value;
  }
  void SetSilent(std::uint32_t value) {
    RegKey(registry::HKEY_CURRENT_USER, 129, true).SetDWord("SilentQuickTimeFail", value);
  }
  ScratchRegistry registry_;
  std::vector<std::string> opened;
};

TEST_F(QuickTimeDialogs, TextsAndTheCheckBox) {
  QuickTimeMissingDialog dialog(false);
  EXPECT_EQ(dialog.windowTitle(), "Install Apple QuickTime");
  QStringList texts;
  for (QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(
      texts.contains("Apple QuickTime is not available. Do you want to download and install the latest "
                     "version of Apple QuickTime?"));
  EXPECT_TRUE(texts.contains(
      "Click the Yes button to open QuickTime download page or click the No button to continue "
      "using Reelwright. In the latter case, you won't be able to create a QuickTime movies."));
  EXPECT_EQ(dialog.YesButton()->text(), "Yes");
  EXPECT_EQ(dialog.NoButton()->text(), "No");
  EXPECT_EQ(dialog.DontAskBox()->text(), "&Do not ask me again");
  // The dialog is not shown in this test, so isVisible() would be false for any child; isHidden()
  // tells whether the box itself was hidden.
  EXPECT_FALSE(dialog.DontAskBox()->isHidden());
  EXPECT_FALSE(dialog.DontAskBox()->isChecked());
  EXPECT_GT(dialog.BannerHeight(), 0);

  QuickTimeMissingDialog checkOnly(true);
  EXPECT_TRUE(checkOnly.DontAskBox()->isHidden());
  SetSilent(1);
  QuickTimeMissingDialog silenced(false);
  EXPECT_TRUE(silenced.DontAskBox()->isChecked());  // read when the dialog is made
}

// Yes and No take the box; ticked, it writes 1; unticked it never clears an
// earlier 1. Yes opens the download page of the settings.
TEST_F(QuickTimeDialogs, YesAndNo) {
  struct Case {
    bool yes;
    std::optional<std::uint32_t> before;
    bool tick;
    bool checkOnly;
    std::optional<std::uint32_t> after;
  };
  // Take {false, 1, false, false, 1}: the stored 1 makes the box start ticked, setChecked(false)
  // unticks it, and No leaves the 1 in place. With {true, 0, true, false, 1} the ticked box
  // replaces the 0.
  const Case cases[] = {
      {true, std::nullopt, false, false, std::nullopt},
      {true, std::nullopt, true, false, 1},
      {false, std::nullopt, true, false, 1},
      {false, 1, false, false, 1},
      {true, 0, true, false, 1},
      {false, 0, false, false, 0},
      {true, std::nullopt, true, true, std::nullopt},  // hidden box: nothing written
  };
  for (const Case& c : cases) {
    // The rounds share one registry, so a 1 left by an earlier case would pass for this case's
    // result.
    RegKey(registry::HKEY_CURRENT_USER, 129, true).DeleteValue("SilentQuickTimeFail");
    if (c.before) SetSilent(*c.before);
    opened.clear();
    QuickTimeMissingDialog dialog(c.checkOnly);
    dialog.DontAskBox()->setChecked(c.tick);
    (c.yes ? dialog.YesButton() : dialog.NoButton())->click();
    // The dialog never enters exec(); click() runs the slots at once, so the result can be read
    // straight away.
    EXPECT_EQ(dialog.result(), c.yes ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_EQ(Silent(), c.after);
    EXPECT_EQ(opened,
              c.yes ? std::vector<std::string>{"https://www.marrowline.example/reelwright/quicktime.html"}
                    : std::vector<std::string>{});
  }
}

// The page is a setting; only a web address is handed to the desktop.
TEST_F(QuickTimeDialogs, DownloadPageFromTheSettings) {
  // A null second member means that Yes must open nothing. The refused settings are a file
  // address, a bare path with no scheme and a script.
  const std::pair<const char*, const char*> cases[] = {
      {"https://example.org/quicktime", "https://example.org/quicktime"},
      {"http://example.org/get?x=1", "http://example.org/get?x=1"},
      {"file:///usr/bin/xterm", nullptr},
      {"/usr/bin/xterm", nullptr},
      {"javascript:alert(1)", nullptr},
  };
  for (const auto& [setting, expected] : cases) {
    RegKey(registry::HKEY_CURRENT_USER, 129, true).SetString("QuickTimeDownloadPage", setting);
    opened.clear();
    QuickTimeMissingDialog dialog(false);
    dialog.YesButton()->click();
    EXPECT_EQ(opened, expected ? std::vector<std::string>{expected} : std::vector<std::string>{}) << setting;
  }
}

// On the desktop the format's missing toolbox is this dialog.
TEST_F(QuickTimeDialogs, TheDesktopShowsTheDialog) {
  InstallQuickTimeDialogs();
  std::vector<bool> boxShown;
  // ShowMissing blocks in a modal loop, so the answer is queued first and runs inside that loop.
  // The dialog is on screen by then, so isVisible() is meaningful here.
  auto answer = [&] {
    auto* dialog = qobject_cast<QuickTimeMissingDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    boxShown.push_back(dialog->DontAskBox()->isVisible());
    dialog->NoButton()->click();
  };
  QuickTimeShell& shell = AppQuickTimeShell();
  QTimer::singleShot(0, answer);
  shell.ShowMissing(false);
  QTimer::singleShot(0, answer);
  shell.ShowMissing(true);
  EXPECT_EQ(boxShown, (std::vector<bool>{true, false}));
  UninstallQuickTimeDialogs();
}

// The compressor's dialog (which the toolbox shows without a parent it
// knows) appears centred over the window it was asked from.
TEST_F(QuickTimeDialogs, CompressorDialogIsCentredOverItsOwner) {
  InstallQuickTimeDialogs();
  QWidget owner;
  // Frames aside, the centres are (619, 439) for this window and (1299, 774) for the other one,
  // since QRect's centre halves the sum of the first and last pixel: (300 + 939) / 2 = 619. A
  // dialog that followed the active window would be hundreds of pixels off.
  owner.setGeometry(300, 200, 640, 480);
  owner.show();
  // Another window is the active one, which the toolbox's dialog would follow.
  QWidget other;
  other.setGeometry(1200, 700, 200, 150);
  other.show();
  QApplication::setActiveWindow(&other);
  MovieFormatPtr format = CreateMovieFormat(FORMAT_QUICKTIME);
  FormatOptions* jpeg = format->FindByName("Photo - JPEG");
  ASSERT_NE(jpeg, nullptr);
  QRect shown;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    // The position is taken while the dialog is still up; reject() then ends the modal loop so
    // that Configure can return.
    shown = dialog->frameGeometry();
    dialog->reject();
  });
  // Configure gives true although the dialog is rejected.
  EXPECT_TRUE(jpeg->Configure(0, &owner));
  ASSERT_TRUE(shown.isValid());
  // One pixel of slack covers the rounding of odd and even sizes when halved.
  EXPECT_LE(std::abs(shown.center().x() - owner.frameGeometry().center().x()), 1);
  EXPECT_LE(std::abs(shown.center().y() - owner.frameGeometry().center().y()), 1);
  EXPECT_FALSE(CenterDialogOverOwner::IsArmed());
  UninstallQuickTimeDialogs();
}

TEST_F(QuickTimeDialogs, OneArmingAtATime) {
  QWidget first, second, shown;
  first.setGeometry(0, 0, 400, 300);
  second.setGeometry(1000, 600, 400, 300);
  shown.resize(100, 100);
  CenterDialogOverOwner::Arm(&first);
  CenterDialogOverOwner::Arm(&second);  // armed already: ignored
  shown.show();
  // The first window's centre is (199, 149); had the second Arm replaced the first, it would be
  // (1199, 749).
  EXPECT_EQ(shown.geometry().center(), first.geometry().center());
  EXPECT_FALSE(CenterDialogOverOwner::IsArmed());
  // Disarmed: the next window stays where it is put.
  QWidget later;
  later.setGeometry(5, 5, 50, 50);
  later.show();
  EXPECT_EQ(later.geometry().topLeft(), QPoint(5, 5));
  CenterDialogOverOwner::Arm(&first);
  CenterDialogOverOwner::Disarm();
  EXPECT_FALSE(CenterDialogOverOwner::IsArmed());
}

}  // namespace
