// The 3D view: the control at exactly the frame size, centred or scrolled; the
// welcome scene; the viewpoint menu and stepping.
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>

#include "frame/commands.h"
#include "frame/mainframe.h"
#include "framefixture.h"
#include "view/desktop/reelwrightview.h"

namespace {

// On each axis half the difference of client and frame is the origin when it is not negative;
// otherwise the origin is the negated scroll position. For 643x300 and a 640x480 frame, 3 / 2
// gives x = 1 and the 9 is ignored, while -180 / 2 is negative, so y = -33.
TEST(ViewLayoutRule, CentresOrFollowsTheScrollPosition) {
  struct Case {
    QSize client, frame;
    QPoint scroll, expected;
  } cases[] = {
      {{800, 600}, {640, 480}, {0, 0}, {80, 60}},
      {{600, 400}, {640, 480}, {0, 0}, {0, 0}},
      {{600, 400}, {640, 480}, {25, 70}, {-25, -70}},
      {{641, 481}, {640, 480}, {0, 0}, {0, 0}},      // odd differences round toward zero
      {{643, 300}, {640, 480}, {9, 33}, {1, -33}},   // one side centred, the other scrolled
      {{639, 600}, {640, 480}, {1, 5}, {0, 60}},     // -1 / 2 is 0: the scroll position is not used
  };
  for (const Case& c : cases)
    EXPECT_EQ(CReelwrightView::ControlOrigin(c.client, c.frame, c.scroll), c.expected)
        << c.client.width() << "x" << c.client.height();
}

// Runs the view by itself with its own document, without the main window and with no scene loaded,
// so that layout can be checked against sizes the test sets.
class ViewTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    doc_ = std::make_unique<CReelwrightDoc>();
    // The frame size is set before the view exists, so its first layout already works with
    // 640x480.
    doc_->Settings().Width = 640;
    doc_->Settings().Height = 480;
    view_ = std::make_unique<CReelwrightView>(doc_.get());
    std::string error;
    ASSERT_TRUE(view_->Create(loader_, &error)) << error;
    view_->show();
  }
  void TearDown() override {
    // The view was given a plain pointer to the document, so it has to go first.
    view_.reset();
    doc_.reset();
    DesktopTest::TearDown();
  }
  // Geometry is relative to the parent widget, so a control scrolled to the left or up has a
  // negative position.
  QRect ControlRect() const { return view_->GetControl().Window()->geometry(); }
  void ResizeTo(int w, int h) {
    view_->resize(w, h);
    // A resize of a shown window may take effect later. The wait covers the new size, and the
    // extra round of events lets work queued by the resize run before the test measures.
    PumpUntil([&] { return view_->size() == QSize(w, h); }, 2);
    QCoreApplication::processEvents();
  }
  std::unique_ptr<CReelwrightDoc> doc_;
  std::unique_ptr<CReelwrightView> view_;
};

TEST_F(ViewTest, ControlKeepsTheFrameSizeCentredOnALargerView) {
  ResizeTo(800, 600);
  // The margins are halved: (800 - 640) / 2 = 80 and (600 - 480) / 2 = 60. At width 641 the one
  // spare pixel rounds down to 0.
  EXPECT_EQ(ControlRect(), QRect(80, 60, 640, 480));
  EXPECT_FALSE(view_->horizontalScrollBar()->isVisible());
  ResizeTo(641, 600);
  EXPECT_EQ(ControlRect(), QRect(0, 60, 640, 480));

  // A new frame size reaches the control through LayoutControl.
  doc_->Settings().Width = 320;
  doc_->Settings().Height = 240;
  // Changing the settings does not by itself move the control. The view is still 641x600, so the
  // new origin is 321 / 2 = 160 and 360 / 2 = 180.
  view_->LayoutControl();
  EXPECT_EQ(ControlRect(), QRect(160, 180, 320, 240));
}

TEST_F(ViewTest, SmallerViewScrollsOverTheWholeFrame) {
  ResizeTo(600, 400);
  // Scroll bars take space from the viewport, so the expected values come from its real size and
  // not from 600x400.
  const QSize client = view_->viewport()->size();
  ASSERT_LT(client.width(), 640);
  ASSERT_LT(client.height(), 480);
  EXPECT_EQ(ControlRect(), QRect(0, 0, 640, 480));
  QScrollBar* h = view_->horizontalScrollBar();
  QScrollBar* v = view_->verticalScrollBar();
  // The range is the part of the frame that does not fit, so the end position shows its last pixel
  // and nothing beyond.
  EXPECT_EQ(h->maximum(), 640 - client.width());
  EXPECT_EQ(v->maximum(), 480 - client.height());

  // Scrolled to the end, the frame's last column and row are at the client's edge.
  h->setValue(h->maximum());
  v->setValue(v->maximum());
  EXPECT_EQ(ControlRect().size(), QSize(640, 480));
  // QRect::right() and bottom() name the last pixel inside the rectangle, hence the + 1 to get the
  // edge.
  EXPECT_EQ(ControlRect().right() + 1, client.width());
  EXPECT_EQ(ControlRect().bottom() + 1, client.height());

  // Growing the view again centres the frame and drops the scroll bars.
  ResizeTo(900, 700);
  // The bars stood at their maximum before, yet the origin is purely the halved margin: 260 / 2 =
  // 130 and 220 / 2 = 110.
  EXPECT_EQ(ControlRect(), QRect(130, 110, 640, 480));
}

TEST_F(ViewTest, BlankSceneUrlShowsTheWelcomeSceneWithoutAScene) {
  // Starts with a text the view would not report, so that a call with an empty name can be told
  // from no call.
  std::string failed = "unset";
  view_->onSceneLoadFailed = [&](const std::string& name) { failed = name; };
  view_->OnSceneChanged(true);  // loaded, but the control names no scene
  EXPECT_EQ(doc_->GetSceneKind(), CReelwrightDoc::NoScene);
  EXPECT_EQ(failed, "");
  EXPECT_TRUE(view_->GetControl().GetHeadlight());
  EXPECT_EQ(view_->GetControl().GetNavigationType(), "NONE");
  // With no scene None is checked and enabled, the other words are not.
  EXPECT_EQ(view_->UpdateCommand(viewcmd::None), (CommandUi{true, true}));
  EXPECT_EQ(view_->UpdateCommand(viewcmd::Walk), (CommandUi{false, false}));
  EXPECT_FALSE(view_->UpdateCommand(viewcmd::Headlight).enabled);
}

// The view inside the window, with scenes loaded through the loader.
class ViewSceneTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    frame_ = std::make_unique<CMainFrame>();
    std::string error;
    ASSERT_TRUE(frame_->Create(loader_, &error)) << error;
    frame_->show();
  }
  void TearDown() override {
    frame_.reset();
    DesktopTest::TearDown();
  }
  // The wait ends once the document has a scene of some kind, so it proves a finished load only
  // when none was there before; call it first in a test. A failed ASSERT in here leaves this
  // helper, not the calling test.
  void Load(const char* scene) {
    ASSERT_TRUE(frame_->OpenScene(TestScene(scene)));
    ASSERT_TRUE(PumpUntil([&] { return frame_->Document().GetSceneKind() != CReelwrightDoc::NoScene; }))
        << scene << " did not load";
  }
  // Separators have no text to compare, so they are written as "-" and the whole menu can be
  // checked as one list.
  static QStringList Labels(QMenu& menu) {
    QStringList labels;
    for (QAction* a : menu.actions()) labels << (a->isSeparator() ? QString("-") : a->text());
    return labels;
  }
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(ViewSceneTest, ViewpointMenuListsNamedViewpointsAndStepsOverUnnamedOnes) {
  Load("viewpoints.wrl");
  CReelwrightView* view = frame_->View();
  QMenu menu;
  view->BuildViewpointMenu(&menu, false);
  EXPECT_EQ(Labels(menu), (QStringList{"Front", "Side", "-", "&Show Hidden Viewpoints"}));
  EXPECT_TRUE(menu.actions()[0]->isChecked()) << "the bound viewpoint";
  // The numbers follow the position among all viewpoints: the unnamed one between Front and Side
  // keeps 3002 although it is not listed.
  EXPECT_EQ(menu.actions()[0]->data().toUInt(), 3001u);
  EXPECT_EQ(menu.actions()[1]->data().toUInt(), 3003u);

  // Next skips the unnamed viewpoint; Previous from the first named one is disabled.
  EXPECT_FALSE(frame_->QueryCommand(viewcmd::PreviousViewpoint).enabled);
  EXPECT_TRUE(frame_->QueryCommand(viewcmd::NextViewpoint).enabled);
  frame_->OnCommand(viewcmd::NextViewpoint);
  QMenu popup;
  // With true the bound viewpoint is read from the menu's default action; with false, as above,
  // from the check mark.
  view->BuildViewpointMenu(&popup, true);
  ASSERT_NE(popup.defaultAction(), nullptr);
  EXPECT_EQ(popup.defaultAction()->text(), "Side");
  EXPECT_FALSE(frame_->QueryCommand(viewcmd::NextViewpoint).enabled);
  EXPECT_TRUE(frame_->Action(viewcmd::PreviousViewpoint)->isEnabled()) << "the update pass ran";

  // The toolbar's drop-down lists them with the bound one as default; choosing one
  // binds it.
  QMenu* dropDown = frame_->ViewpointsPopup();
  ASSERT_NE(dropDown, nullptr);
  // The signals are emitted by hand, so the menu is filled and answers a choice without being
  // opened on the screen.
  emit dropDown->aboutToShow();
  ASSERT_EQ(Labels(*dropDown), (QStringList{"Front", "Side", "-", "&Show Hidden Viewpoints"}));
  EXPECT_EQ(dropDown->defaultAction(), dropDown->actions()[1]);
  emit dropDown->triggered(dropDown->actions()[0]);
  // Filled again before reading, because the default action was set for the viewpoint bound at the
  // previous filling.
  emit dropDown->aboutToShow();
  EXPECT_EQ(dropDown->defaultAction()->text(), "Front");
  // Binds Side again. Hidden viewpoints are still off here, so this step passes over the unnamed
  // one; the Previous below starts from Side and must stop at it.
  frame_->OnCommand(viewcmd::NextViewpoint);

  // Shown hidden viewpoints are numbered and stepped one by one.
  frame_->OnCommand(viewcmd::ShowHiddenViewpoints);
  QMenu all;
  view->BuildViewpointMenu(&all, false);
  EXPECT_EQ(Labels(all), (QStringList{"Front", "Unnamed (1)", "Side", "-", "&Show Hidden Viewpoints"}));
  EXPECT_TRUE(all.actions()[4]->isChecked());
  frame_->OnCommand(viewcmd::PreviousViewpoint);
  QMenu again;
  view->BuildViewpointMenu(&again, true);
  ASSERT_NE(again.defaultAction(), nullptr);
  EXPECT_EQ(again.defaultAction()->text(), "Unnamed (1)");
}

TEST_F(ViewSceneTest, SceneWithoutNamedViewpointsShowsEmpty) {
  Load("unnamed.wrl");
  QMenu menu;
  frame_->View()->BuildViewpointMenu(&menu, false);
  ASSERT_EQ(Labels(menu), (QStringList{"(Empty)", "-", "&Show Hidden Viewpoints"}));
  // "(Empty)" only holds the place and cannot be chosen. Stepping is disabled too, since it passes
  // over unnamed viewpoints while the hidden ones are off.
  EXPECT_FALSE(menu.actions()[0]->isEnabled());
  EXPECT_FALSE(frame_->Action(viewcmd::PreviousViewpoint)->isEnabled());
  EXPECT_FALSE(frame_->Action(viewcmd::NextViewpoint)->isEnabled());
  // The Camera menu's submenu is rebuilt each time it opens.
  QMenu* sub = frame_->ViewpointsMenu();
  ASSERT_NE(sub, nullptr);
  emit sub->aboutToShow();
  EXPECT_EQ(Labels(*sub), (QStringList{"(Empty)", "-", "&Show Hidden Viewpoints"}));
}

// Two failures with different timing: an unreadable file makes OpenScene return false and changes
// nothing, while a broken one is accepted and reported later, after the old scene has gone.
TEST_F(ViewSceneTest, SceneThatFailsToLoadLeavesTheWelcomeScene) {
  Load("viewpoints.wrl");
  // A file that cannot be read is refused at once; the scene stays.
  EXPECT_FALSE(frame_->OpenScene(TestScene("missing.wrl")));
  EXPECT_EQ(frame_->Document().GetSceneKind(), CReelwrightDoc::LocalFile);
  EXPECT_EQ(frame_->windowTitle(), "viewpoints.wrl - Reelwright");

  std::string failed;
  bool reported = false;
  // This replaces the window's own handler without calling it, so the title, scene kind and Play
  // state checked below come about without that handler.
  frame_->View()->onSceneLoadFailed = [&](const std::string& name) {
    failed = name;
    reported = true;
  };
  ASSERT_TRUE(frame_->OpenScene(TestScene("broken.wrl")));
  ASSERT_TRUE(PumpUntil([&] { return reported; })) << "the control reports the failed load";
  EXPECT_EQ(frame_->Document().GetSceneKind(), CReelwrightDoc::NoScene);
  EXPECT_EQ(frame_->windowTitle(), "Scene not loaded - Reelwright");
  EXPECT_NE(failed.find("broken.wrl"), std::string::npos) << failed;
  EXPECT_FALSE(frame_->Action(cmd_id::Play)->isEnabled()) << "Play needs a scene";
  EXPECT_EQ(frame_->View()->GetControl().GetNavigationType(), "NONE");
}

TEST_F(ViewSceneTest, KeysStepViewpointsAndTheConsoleFollowsItsWindow) {
  Load("viewpoints.wrl");
  // Qt delivers window shortcuts only in the active window, so the key presses depend on this
  // call.
  frame_->activateWindow();
  QTest::keyClick(frame_.get(), Qt::Key_PageDown);
  QMenu menu;
  frame_->View()->BuildViewpointMenu(&menu, true);
  ASSERT_NE(menu.defaultAction(), nullptr);
  EXPECT_EQ(menu.defaultAction()->text(), "Side") << "Page Down is Next Viewpoint";
  QTest::keyClick(frame_.get(), Qt::Key_PageUp);
  QMenu back;
  frame_->View()->BuildViewpointMenu(&back, true);
  EXPECT_EQ(back.defaultAction()->text(), "Front");

  QAction* console = frame_->Action(viewcmd::Console);
  ASSERT_TRUE(console->isEnabled()) << "the control has a console";
  EXPECT_FALSE(console->isChecked());
  // Each trigger is checked on both sides: the check mark of the action and the state the control
  // reports, 2 when on and 1 when off.
  console->trigger();
  EXPECT_TRUE(console->isChecked());
  EXPECT_EQ(frame_->View()->GetControl().GetConsoleState(), 2);
  console->trigger();
  EXPECT_FALSE(console->isChecked());
  EXPECT_EQ(frame_->View()->GetControl().GetConsoleState(), 1);
}

TEST_F(ViewSceneTest, CopyPutsTheFrameOnTheClipboard) {
  EXPECT_FALSE(frame_->Action(viewcmd::Copy)->isEnabled()) << "no scene";
  // The size is set and passed on before loading, so the scene is rendered at 200x120 from the
  // start.
  frame_->Document().Settings().Width = 200;
  frame_->Document().Settings().Height = 120;
  frame_->RefreshViews();
  Load("viewpoints.wrl");
  // A loaded scene does not yet mean a frame of the new size. The query may fail or give another
  // width, so the test waits for both to be right.
  ASSERT_TRUE(PumpUntil([&] {
    FrameFormat f;
    return frame_->Document().Capture().GetFrameSize(f, 24) && f.biWidth == 200;
  }));
  ASSERT_TRUE(frame_->Action(viewcmd::Copy)->isEnabled());
  // Emptied first, so that the data read below can only come from Copy.
  QApplication::clipboard()->clear();
  frame_->Action(viewcmd::Copy)->trigger();
  const QMimeData* data = QApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  const QImage image = qvariant_cast<QImage>(data->imageData());
  EXPECT_EQ(image.size(), QSize(200, 120));
  const QByteArray bmp = data->data("image/bmp");
  // A 14-byte file header, a 40-byte info header and 120 rows of 200 * 3 = 600 bytes. 600 is a
  // multiple of 4, so the rows need no padding, and the total is 72054.
  ASSERT_EQ(bmp.size(), 14 + 40 + 200 * 3 * 120);
  EXPECT_TRUE(bmp.startsWith("BM"));
  // The box in the middle is not the background colour of the corner.
  EXPECT_NE(image.pixel(100, 60), image.pixel(2, 2));
}

TEST_F(ViewSceneTest, NavigationWordsFollowTheScene) {
  Load("viewpoints.wrl");
  // The scene offers EXAMINE and WALK.
  EXPECT_TRUE(frame_->Action(viewcmd::Examine)->isEnabled());
  EXPECT_TRUE(frame_->Action(viewcmd::Walk)->isEnabled());
  EXPECT_FALSE(frame_->Action(viewcmd::Fly)->isEnabled());
  EXPECT_TRUE(frame_->Action(viewcmd::Examine)->isChecked());
  frame_->Action(viewcmd::Walk)->trigger();
  EXPECT_EQ(frame_->View()->GetControl().GetNavigationType(), "WALK");
  EXPECT_TRUE(frame_->Action(viewcmd::Walk)->isChecked());
  EXPECT_FALSE(frame_->Action(viewcmd::Examine)->isChecked());
  // Headlight toggles the control's property and its check mark.
  const bool headlight = frame_->View()->GetControl().GetHeadlight();
  frame_->Action(viewcmd::Headlight)->trigger();
  EXPECT_EQ(frame_->View()->GetControl().GetHeadlight(), !headlight);
  EXPECT_EQ(frame_->Action(viewcmd::Headlight)->isChecked(), !headlight);
}

TEST_F(ViewSceneTest, WatermarkPreviewHidesTheControlUntilTheSceneChanges) {
  Load("viewpoints.wrl");
  CReelwrightView* view = frame_->View();
  QWidget* control = view->GetControl().Window();
  ASSERT_NE(control, nullptr);
  ASSERT_TRUE(frame_->QueryCommand(viewcmd::Walk).enabled);
  view->SetWatermarkPreview(true);
  EXPECT_TRUE(view->WatermarkPreview());
  // isVisibleTo asks whether the control would show if the view did, so the answer does not depend
  // on the window being on the screen.
  EXPECT_FALSE(control->isVisibleTo(view));
  EXPECT_FALSE(frame_->QueryCommand(viewcmd::Walk).enabled) << "no navigation under the preview";
  view->SetWatermarkPreview(false);
  EXPECT_TRUE(control->isVisibleTo(view));
  EXPECT_TRUE(frame_->QueryCommand(viewcmd::Walk).enabled);

  // A scene change ends a preview that is on, and says so; one that is off stays quiet.
  int ended = 0;
  // Counts the notices. The first scene change comes with the preview off and must leave 0; the
  // second ends a running preview and must give exactly 1.
  view->onWatermarkPreviewOff = [&] { ++ended; };
  view->OnSceneChanged(true);
  EXPECT_EQ(ended, 0);
  view->SetWatermarkPreview(true);
  view->OnSceneChanged(true);
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(view->WatermarkPreview());
  EXPECT_TRUE(control->isVisibleTo(view));

  int repaints = 0;
  frame_->onRefreshWatermark = [&] { ++repaints; };
  frame_->OnCommand(cmd_id::ToggleWatermark);
  EXPECT_EQ(repaints, 1) << "ToggleWatermark repaints the placement window";
}

}  // namespace
