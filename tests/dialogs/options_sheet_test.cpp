/*
 * Checks the options sheet as a whole against a test document. Settings go in through
 * ReadSettings, InitPages builds the six pages from them, accept checks and applies the pages, and
 * WriteSettings copies the values out again. A page that refuses keeps the sheet open and becomes
 * the active one. The pages supplied by the control are tested with the real library if it is
 * there, and otherwise stay present but empty. The last active page is static, so the fixture sets
 * it back before each test.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include <dlfcn.h>

#include "app/base/moviesettings.h"
#include "dialogs/advancedpages.h"
#include "dialogs/colorcombobox.h"
#include "dialogs/dialogutil.h"
#include "dialogs/formatpage.h"
#include "dialogs/generalpage.h"
#include "dialogs/optionssheet.h"
#include "dialogtest.h"
#include "stringtable.h"
#include "testdocument.h"

using dialogtest::Messages;
using dialogtest::TempHome;
using dialogtest::TestDocument;

namespace {

// The control library built beside the tests, as the program loads it.
struct ControlLibrary {
  void* handle = nullptr;
  pavonix::CreateObjectFn create = nullptr;
  pavonix::IUnknown* control = nullptr;
  ControlLibrary() {
    handle = dlopen(REELWRIGHT_BIN_DIR "/libpavonix.so", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    create = reinterpret_cast<pavonix::CreateObjectFn>(dlsym(handle, pavonix::kCreateObjectExport));
    void* made = nullptr;
    if (create && pavonix::hr::Succeeded(create(pavonix::ClassId::Control, &made)))
      control = static_cast<pavonix::IUnknown*>(made);
  }
  ~ControlLibrary() {
    // Gives back the reference that create handed out. The tests declare the sheet after this
    // object, so the sheet is destroyed first and never holds a released control.
    if (control) control->Release();
    // The library stays loaded: objects of its Qt widgets may outlive this scope.
  }
};

// Settings that pass the page checks, so accept fails only through what a test changes afterwards.
// The size fits the ratio: 640 * 9 / 16 = 360, which is aspect 2. The length is 12 seconds, as
// unit 1 counts seconds.
MovieSettings SomeSettings(const QString& folder) {
  MovieSettings s;
  s.SeriesLength = 12;
  s.FrameRate = 25;
  s.SeriesUnit = 1;
  s.Width = 640;
  s.Height = 360;
  s.Aspect = 2;
  s.OutputFolder = folder.toStdString();
  s.Format = FORMAT_IMAGE_SEQUENCE;
  s.EnableKeyframes = 1;
  s.KeyframeRate = 30;
  s.Quality = 8000;
  s.Antialiasing = 1;
  s.CaptureCursor = 1;
  s.SynchroStart = 0;
  s.DontPauseRec = 1;
  return s;
}

}  // namespace

class OptionsSheet : public ::testing::Test {
protected:
  // Closing a sheet stores its page for the next one, so without this the starting page would
  // depend on which test ran before.
  void SetUp() override { COptionsSheet::SetRememberedPage(0); }
  TempHome home;
  TestDocument doc;
};

// Two values are edited and the others have to come back unchanged, which shows that each survives
// the way through its page. The background colour travels beside the settings, not inside them.
TEST_F(OptionsSheet, PagesInOrderAndOkCopiesTheValuesBack) {
  COptionsSheet sheet(&doc, nullptr, nullptr);
  MovieSettings in = SomeSettings(home.Path("out"));
  sheet.ReadSettings(in, 0x808000);
  sheet.InitPages();
  // The two control pages keep their places even without a control, so the indexes of the pages
  // behind them don't shift.
  ASSERT_EQ(sheet.PageCount(), 6);
  EXPECT_EQ(sheet.windowTitle(), QString::fromStdString(LoadResString(61465)));
  EXPECT_EQ(sheet.Tabs()->tabText(0), QString::fromStdString(LoadResString(134)));
  EXPECT_EQ(sheet.Tabs()->tabText(1), QString::fromStdString(LoadResString(135)));
  EXPECT_EQ(sheet.Page(4), sheet.Watermark());
  EXPECT_EQ(sheet.Page(5), sheet.Advanced());
  // Control pages without a control: present and empty.
  EXPECT_FALSE(sheet.RendererPage()->HasPage());

  sheet.General()->RateEdit()->setText("30");
  sheet.Advanced()->Check(CAdvancedPage::kAntialiasing)->setChecked(false);
  sheet.accept();
  ASSERT_EQ(sheet.result(), QDialog::Accepted);
  MovieSettings out;
  sheet.WriteSettings(out, true);
  EXPECT_EQ(out.SeriesLength, 12u);
  EXPECT_EQ(out.FrameRate, 30u);
  EXPECT_EQ(out.SeriesUnit, 1u);
  EXPECT_EQ(out.Width, 640u);
  EXPECT_EQ(out.Height, 360u);
  EXPECT_EQ(out.Aspect, 2u);
  EXPECT_EQ(out.OutputFolder, in.OutputFolder);
  EXPECT_EQ(out.Format, FORMAT_IMAGE_SEQUENCE);
  EXPECT_EQ(out.KeyframeRate, 30u);
  EXPECT_EQ(out.CaptureCursor, 1u);
  EXPECT_EQ(out.DontPauseRec, 1u);
  EXPECT_EQ(out.Antialiasing, 0u);
  EXPECT_EQ(sheet.BackColor(), 0x808000u);
  // While a movie is open the antialiasing switch is not taken over.
  MovieSettings kept;
  kept.Antialiasing = 1;
  sheet.WriteSettings(kept, false);
  EXPECT_EQ(kept.Antialiasing, 1u);
  // A frame rate of 0 in the page becomes 1.
  sheet.General()->frameRate = 0;
  sheet.WriteSettings(out, true);
  EXPECT_EQ(out.FrameRate, 1u);
}

// There are two kinds of refusal: a value out of range, and a folder that fails only when the
// pages are applied. Both must leave one message and the page at fault in front.
TEST_F(OptionsSheet, ARefusedPageKeepsTheSheetOpenOnIt) {
  COptionsSheet sheet(&doc, nullptr, nullptr);
  sheet.ReadSettings(SomeSettings(home.Path("out")), 0);
  sheet.InitPages();
  // Starts on another page, so that index 4 afterwards can only come from the refusal.
  sheet.SetActivePage(0);
  // Left 5000 on the Watermark page: the range message and the Watermark page.
  sheet.Watermark()->IncludeCheck()->click();
  sheet.Watermark()->LeftEdit()->setText("5000");
  sheet.accept();
  EXPECT_NE(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(sheet.ActiveIndex(), 4);
  ASSERT_EQ(Messages().size(), 1);
  EXPECT_TRUE(Messages()[0].contains("-4200") && Messages()[0].contains("4200"));

  // An output folder that can't be made: the General page, and no format is touched.
  Messages().clear();
  sheet.Watermark()->LeftEdit()->setText("10");
  sheet.SetActivePage(1);
  // A pending change on the Format page: it must not reach the document when the General page
  // fails.
  sheet.Format()->CompressorList()->setCurrentIndex(2);
  sheet.General()->FolderEdit()->clear();
  sheet.accept();
  EXPECT_NE(sheet.result(), QDialog::Accepted);
  EXPECT_EQ(sheet.ActiveIndex(), 0);
  ASSERT_EQ(Messages().size(), 1);
  EXPECT_EQ(Messages()[0].toStdString(), LoadResString(161));
  MovieFormat* images = doc.GetFormat(FORMAT_IMAGE_SEQUENCE, true);
  ASSERT_NE(images, nullptr);
  // The format still has its first entry selected and no watermark path was set, so the failure on
  // the General page stopped the sheet before the later pages applied their changes.
  EXPECT_EQ(images->GetCurrent(), images->GetAt(0));
  EXPECT_EQ(doc.pathSets, 0);
}

// The field takes a number or the word "now". Spaces around the number are allowed; negative,
// empty and non-numeric texts are refused, and so is "1e20", which reads as a number but is too
// large.
TEST_F(OptionsSheet, TheAdvancedPageShowsAndChecksTheTimeOrigin) {
  MovieSettings in = SomeSettings(home.Path("out"));
  in.TimeOrigin = 0;  // a real origin, shown as itself
  COptionsSheet sheet(&doc, nullptr, nullptr);
  sheet.ReadSettings(in, 0);
  sheet.InitPages();
  auto* origin = FindControlAs<QLineEdit>(sheet.Advanced(), CAdvancedPage::kTimeOrigin);
  ASSERT_NE(origin, nullptr);
  EXPECT_EQ(origin->text(), "0");
  // Texts that are no origin keep the sheet open on the Advanced page with the message.
  for (const char* bad : {"-1", "nan", "soon", "", "1e20"}) {
    SCOPED_TRACE(bad);
    Messages().clear();
    // Moved away each round, otherwise the page left open by the previous refusal would satisfy
    // the check for index 5.
    sheet.SetActivePage(0);
    origin->setText(bad);
    sheet.accept();
    EXPECT_NE(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(sheet.ActiveIndex(), 5);
    ASSERT_EQ(Messages().size(), 1);
    EXPECT_EQ(Messages()[0].toStdString(), LoadResString(24901));
  }
  struct Case {
    const char* typed;
    double origin;
    bool now;
  };
  for (const Case c : {Case{" 1700000000.5 ", 1700000000.5, false}, Case{"now", 0, true}, Case{"946684800", 946684800, false}}) {
    SCOPED_TRACE(c.typed);
    Messages().clear();
    origin->setText(c.typed);
    sheet.accept();
    ASSERT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_TRUE(Messages().empty());
    MovieSettings out;
    sheet.WriteSettings(out, true);
    EXPECT_EQ(out.TimeOriginNow, c.now);
    // With "now" the flag alone carries the meaning, so the stored number isn't compared.
    if (!c.now) {
      EXPECT_EQ(out.TimeOrigin, c.origin);
    }
    // QDialog keeps its last result, so without this reset a refusal in the next round would still
    // read as Accepted.
    sheet.setResult(0);
  }
}

// A compressor picked in the list stays within the page until OK, so reject has nothing to undo in
// the document.
TEST_F(OptionsSheet, CancelLeavesTheFormatsAsTheyWere) {
  COptionsSheet sheet(&doc, nullptr, nullptr);
  sheet.ReadSettings(SomeSettings(home.Path("out")), 0);
  sheet.InitPages();
  sheet.Format()->CompressorList()->setCurrentIndex(1);
  sheet.reject();
  MovieFormat* images = doc.GetFormat(FORMAT_IMAGE_SEQUENCE, true);
  EXPECT_EQ(images->GetCurrent(), images->GetAt(0));
}

TEST_F(OptionsSheet, OpensOnThePageItClosedOn) {
  {
    COptionsSheet sheet(&doc, nullptr, nullptr);
    sheet.InitPages();
    EXPECT_EQ(sheet.ActiveIndex(), 0);
    // The sheet is left on this page and closed with reject, which shows that Cancel stores the
    // page too.
    sheet.SetActivePage(4);
    sheet.reject();
  }
  COptionsSheet sheet(&doc, nullptr, nullptr);
  sheet.InitPages();
  EXPECT_EQ(sheet.ActiveIndex(), 4);
  // The Watermark page shown alone doesn't move the remembered page.
  COptionsSheet alone(static_cast<WatermarkSettingsTarget*>(&doc));
  alone.InitPages();
  alone.SetActivePage(0);
  alone.reject();
  EXPECT_EQ(COptionsSheet::RememberedPage(), 4);
}

// An open movie locks what shapes the recording, such as frame rate, background colour and
// antialiasing, while cursor capture, start on click and the pause switch stay available. The
// renderer page gives way to a placeholder at the same index.
TEST_F(OptionsSheet, DuringARecording) {
  // Set before the sheet is built, so the pages are created in their recording state.
  doc.movieOpen = true;
  COptionsSheet sheet(&doc, nullptr, nullptr);
  sheet.InitPages();
  EXPECT_NE(dynamic_cast<RenderersPlaceholderPage*>(sheet.Page(2)), nullptr);
  EXPECT_EQ(sheet.Tabs()->tabText(2), QString::fromStdString(LoadResString(21320)));
  EXPECT_FALSE(sheet.General()->RateEdit()->isEnabled());
  EXPECT_FALSE(sheet.General()->ColorList()->isEnabled());
  EXPECT_FALSE(sheet.Advanced()->Check(CAdvancedPage::kAntialiasing)->isEnabled());
  EXPECT_TRUE(sheet.Advanced()->Check(CAdvancedPage::kCaptureCursor)->isEnabled());
  EXPECT_TRUE(sheet.Advanced()->Check(CAdvancedPage::kStartOnClick)->isEnabled());
  EXPECT_TRUE(sheet.Advanced()->Check(CAdvancedPage::kNoPause)->isEnabled());
}

// Uses the page without a sheet, so SaveData and OnApply are called here in the order the sheet's
// OK needs: check first, then write to the document.
TEST_F(OptionsSheet, WatermarkPage) {
  doc.enabled = false;
  doc.pos = QPoint(12, -30);
  doc.alpha = 100;
  doc.path = "/nowhere/mark.png";
  CWatermarkPage page(&doc);
  page.Init();
  EXPECT_EQ(page.LeftEdit()->text(), "12");
  EXPECT_EQ(page.TopEdit()->text(), "-30");
  EXPECT_EQ(page.OpacitySlider()->value(), 100);
  EXPECT_EQ(page.OpacitySlider()->minimum(), 32);
  EXPECT_EQ(page.OpacitySlider()->maximum(), 256);
  // Collects the state of the five controls that follow the "include" box, so one comparison
  // covers them together.
  auto enabled = [&] {
    return std::vector<bool>{page.LeftEdit()->isEnabled(), page.TopEdit()->isEnabled(),
                             page.OpacitySlider()->isEnabled(), page.PathEdit()->isEnabled(),
                             page.BrowseButton()->isEnabled()};
  };
  EXPECT_EQ(enabled(), std::vector<bool>(5, false));
  page.IncludeCheck()->click();
  EXPECT_EQ(enabled(), std::vector<bool>(5, true));

  page.OpacitySlider()->setValue(page.OpacitySlider()->maximum());
  // The lowest position still allowed; the opacity above is at its upper end as well, so both
  // limits have to pass the check.
  page.LeftEdit()->setText("-4200");
  page.PathEdit()->setText("/elsewhere/logo.gif");
  ASSERT_TRUE(page.SaveData());
  ASSERT_TRUE(page.OnApply());
  EXPECT_TRUE(doc.enabled);
  EXPECT_EQ(doc.alpha, 256);
  // The top was never edited and must come back as the -30 it was loaded with.
  EXPECT_EQ(doc.pos, QPoint(-4200, -30));
  EXPECT_EQ(doc.path, "/elsewhere/logo.gif");
  // OnApply hands over the path once; a second call would make the document take the same image
  // again.
  EXPECT_EQ(doc.pathSets, 1);
}

// Needs the real library, since the tab titles and the page windows come from the control. The
// titles only have to be present and different, as their wording belongs to the library.
TEST_F(OptionsSheet, HostsTheControlsOwnPages) {
  ControlLibrary library;
  if (!library.control) GTEST_SKIP() << "libpavonix.so is not built beside the tests";
  COptionsSheet sheet(&doc, library.control, library.create);
  sheet.ReadSettings(SomeSettings(home.Path("out")), 0);
  sheet.InitPages();
  ASSERT_TRUE(sheet.RendererPage()->HasPage());
  ASSERT_TRUE(sheet.BrowserPage()->HasPage());
  EXPECT_FALSE(sheet.Tabs()->tabText(2).isEmpty());
  EXPECT_FALSE(sheet.Tabs()->tabText(3).isEmpty());
  EXPECT_NE(sheet.Tabs()->tabText(2), sheet.Tabs()->tabText(3));
  // Shown, the page object puts its window inside the page.
  sheet.show();
  // A page object creates its window when its page is shown, so the page is activated and pending
  // events are handled before its children are looked up.
  sheet.SetActivePage(3);
  QApplication::processEvents();
  EXPECT_FALSE(sheet.BrowserPage()->findChildren<QWidget*>().isEmpty());
  sheet.accept();
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

// Every tab of the sheet shows in full at the sheet's own size: no scroll arrows
// hiding the last one.
TEST_F(OptionsSheet, EveryTabFitsTheSheetsWidth) {
  ControlLibrary library;
  COptionsSheet sheet(&doc, library.control, library.create);
  sheet.ReadSettings(SomeSettings(home.Path("out")), 0);
  sheet.InitPages();
  sheet.show();
  QApplication::processEvents();
  QTabBar* bar = sheet.Tabs()->tabBar();
  ASSERT_EQ(bar->count(), 6);
  for (int i = 0; i < bar->count(); ++i) {
    const QRect tab = bar->tabRect(i);
    EXPECT_GE(tab.left(), 0) << bar->tabText(i).toStdString();
    // QRect::right() is the last pixel inside the rectangle, left + width - 1, so the limit is
    // width() - 1.
    EXPECT_LE(tab.right(), bar->width() - 1) << bar->tabText(i).toStdString();
  }
  // QTabBar keeps its scroll arrows as tool button children and shows them only when the tabs
  // don't fit, so the test looks at visibility and not at whether they exist.
  for (QToolButton* arrow : bar->findChildren<QToolButton*>())
    EXPECT_FALSE(arrow->isVisible()) << "no scroll arrows";
  // Tabs that fit are of no use if the sheet had to grow wider than the screen for them.
  EXPECT_LE(sheet.width(), sheet.screen()->availableGeometry().width());
}
