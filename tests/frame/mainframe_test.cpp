// The main window with its real widgets: menus and toolbars with their texts and
// order, the status bar's panes, command states from the update pass, held toolbar
// buttons, and "WindowPos" and "Layout" through the registry.
#include <QFile>
#include <QFileDialog>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "app/base/regkey.h"
#include "frame/commands.h"
#include "frame/mainframe.h"
#include "frame/mainstatusbar.h"
#include "frame/persistence.h"
#include "framefixture.h"
#include "stringids.h"
#include "stringtable.h"
#include "view/desktop/reelwrightview.h"

namespace {

// Separators become "-", hidden actions are skipped, and a shortcut follows the text after a tab,
// so an item with Ctrl+G reads "Go to Time...\tCtrl+G". The "&" mnemonic markers stay in, so the
// expected lists have to carry them too.
QStringList MenuTexts(QMenu* menu) {
  QStringList texts;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) texts << "-";
    else if (a->isVisible()) texts << a->text() + (a->shortcut().isEmpty() ? "" : "\t" + a->shortcut().toString());
  }
  return texts;
}

// The buttons of a toolbar: command ids in order, 0 for a separator.
std::vector<unsigned> Buttons(QToolBar* bar) {
  // Hidden actions are listed as well, because visibility is not checked here. An action without
  // data would also read as 0 and look like a separator.
  std::vector<unsigned> ids;
  for (QAction* a : bar->actions()) ids.push_back(a->isSeparator() ? 0u : a->data().toUInt());
  return ids;
}

// Each test gets a frame already created and shown on top of the base fixture's loader and
// registry. Tests that model a second program start drop frame_ and call MakeFrame again, which
// then reads what the registry holds by that time.
class FrameTest : public DesktopTest {
 protected:
  // A fatal ASSERT needs a void function, so a failed Create is recorded with its error text and
  // the frame is returned all the same. The frame is not shown here, which lets a test look at its
  // restored geometry first.
  std::unique_ptr<CMainFrame> MakeFrame() {
    auto frame = std::make_unique<CMainFrame>();
    std::string error;
    EXPECT_TRUE(frame->Create(loader_, &error)) << error;
    return frame;
  }
  void SetUp() override {
    // The base goes first because it creates loader_, which MakeFrame hands to the frame.
    DesktopTest::SetUp();
    frame_ = MakeFrame();
    frame_->show();
  }
  void TearDown() override {
    // The frame goes before the base shuts down and releases the loader it was created with. Tests
    // that have already reset frame_ pass through here unharmed, since resetting an empty
    // unique_ptr does nothing.
    frame_.reset();
    DesktopTest::TearDown();
  }
  // OpenScene returning true is not taken as the end of the load: the event loop turns until the
  // document reports a scene kind, for up to PumpUntil's default of 10 seconds.
  void Load(const char* scene) {
    ASSERT_TRUE(frame_->OpenScene(TestScene(scene)));
    ASSERT_TRUE(PumpUntil([&] { return frame_->Document().GetSceneKind() != CReelwrightDoc::NoScene; }));
  }
  // Reads what the update pass wrote into the action instead of asking QueryCommand, so a state
  // that was computed but never applied shows up as a failure. The order is enabled, then checked;
  // an id without an action gives a default CommandUi.
  CommandUi State(unsigned id) {
    QAction* a = frame_->Action(id);
    return a ? CommandUi{a->isEnabled(), a->isChecked()} : CommandUi{};
  }
  std::unique_ptr<CMainFrame> frame_;
};

TEST_F(FrameTest, ToolbarsCarryTheirButtonsInOrderWithTipsAndImages) {
  QToolBar* standard = frame_->StandardBar();
  QToolBar* navigation = frame_->NavigationBar();
  EXPECT_EQ(standard->windowTitle(), "Standard Buttons");
  EXPECT_EQ(navigation->windowTitle(), "Navigation Bar");
  {
    using namespace cmd_id;
    // New stands first although its button is hidden, because Buttons lists actions whether they
    // show or not.
    EXPECT_EQ(Buttons(standard), (std::vector<unsigned>{New, Open, OpenUrl, 0, Copy, ExportImage, 0, Watermark, 0,
                                                        Reset, Stop, Pause, 0, Play, PlayAll, Record, 0, Help}));
  }
  {
    using namespace viewcmd;
    EXPECT_EQ(Buttons(navigation),
              (std::vector<unsigned>{Walk, Fly, Examine, None, 0, Plan, Pan, Turn, Roll, 0, Align, Fit, Viewpoints,
                                     PreviousViewpoint, NextViewpoint, 0, Headlight, Collider}));
  }
  EXPECT_FALSE(frame_->ToolButton(cmd_id::New)->isVisible()) << "New is hidden";
  const std::pair<unsigned, const char*> tips[] = {
      {cmd_id::Open, "Open"},
      {cmd_id::OpenUrl, "Open URL"},
      {cmd_id::Copy, "Copy"},
      {cmd_id::ExportImage, "Export Image"},
      {cmd_id::Watermark, "Watermark"},
      {cmd_id::Reset, "Reset"},
      {cmd_id::Stop, "Stop"},
      {cmd_id::Pause, "Pause"},
      {cmd_id::Play, "Play"},
      {cmd_id::PlayAll, "Play All"},
      {cmd_id::Record, "Record"},
      {cmd_id::Help, "Help"},
      {viewcmd::Walk, "Walk"},
      {viewcmd::None, "None"},
      {viewcmd::Pan, "Pan"},
      {viewcmd::Fit, "Fit"},
      {viewcmd::Viewpoints, "Viewpoints"},
      {viewcmd::PreviousViewpoint, "Previous Viewpoint"},
      {viewcmd::Collider, "Collider"},
  };
  for (auto [id, tip] : tips) {
    QToolButton* b = frame_->ToolButton(id);
    // Fatal, since the lines below dereference the button.
    ASSERT_NE(b, nullptr) << id;
    EXPECT_EQ(b->toolTip(), tip) << id;
    EXPECT_FALSE(b->icon().isNull()) << id << " has an image";
    // An icon can be non-null and still have nothing to draw, so a 16 by 16 pixmap is requested as
    // well.
    EXPECT_FALSE(b->icon().pixmap(16, 16).toImage().isNull());
  }
  // In this mode a click on the button runs its action and only the arrow part opens the menu.
  EXPECT_EQ(frame_->ToolButton(viewcmd::Viewpoints)->popupMode(), QToolButton::MenuButtonPopup);
  EXPECT_EQ(frame_->Action(cmd_id::Play)->statusTip(), "Plays the scene for the series length");
}

TEST_F(FrameTest, MenuBarHoldsTheMenusInOrder) {
  QStringList titles;
  for (QAction* a : frame_->menuBar()->actions()) titles << a->text();
  // Fatal, because the menus below are fetched by their position in this list.
  ASSERT_EQ(titles, (QStringList{"&File", "&Edit", "&View", "&Control", "&Camera", "&Help"}));
  // Positions count from zero: 2 is View, 3 is Control and 4 is Camera.
  auto menu = [&](int i) { return frame_->menuBar()->actions()[i]->menu(); };
  EXPECT_EQ(MenuTexts(menu(3)), (QStringList{"&Play", "Play &All", "P&ause", "&Stop", "-", "&Record", "-",
                                              "R&eset", "Go to Time...\tCtrl+G"}));
  EXPECT_EQ(MenuTexts(menu(4)),
            (QStringList{"&Walk", "&Fly", "&Examine", "&Avatar", "&None", "-", "&Plan", "P&an", "&Turn", "&Roll",
                         "-", "&Headlight", "&Collider", "-", "&Align", "&Fit", "-", "&Previous Viewpoint\tPgUp",
                         "&Next Viewpoint\tPgDown", "&Viewpoints"}));
  EXPECT_EQ(MenuTexts(menu(2)), (QStringList{"&Toolbar", "&Navigation Bar", "Lock the Toolbars", "&Status Bar",
                                              "-", "&Watermark", "Reelwright &Console"}));
  // The Viewpoints submenu starts with "(Empty)", id 3000.
  QMenu* viewpoints = frame_->ViewpointsMenu();
  // Fatal, because the next two lines index the first action.
  ASSERT_EQ(viewpoints->actions().size(), 1);
  EXPECT_EQ(viewpoints->actions()[0]->text(), "(Empty)");
  EXPECT_EQ(viewpoints->actions()[0]->data().toUInt(), 3000u);
  // Every command action carries its id.
  for (unsigned id : AllCommandIds()) EXPECT_EQ(frame_->Action(id)->data().toUInt(), id);
}

TEST_F(FrameTest, StatusBarHasItsPanesWithTimesAndIndicators) {
  CMainStatusBar* bar = frame_->StatusBarEx();
  EXPECT_EQ(bar->IdleMessage(), "Ready");
  EXPECT_FALSE(bar->IsProgressShown());
  EXPECT_FALSE(bar->ProgressBar()->isVisible());
  CStatusPane* duration = bar->Pane(cmd_id::PaneDuration);
  CStatusPane* position = bar->Pane(cmd_id::PanePosition);
  EXPECT_EQ(duration->Text(), "00:00:00.00");
  EXPECT_EQ(position->toolTip(), "Playback position");
  EXPECT_EQ(duration->toolTip(), "Recording duration");
  EXPECT_FALSE(duration->isEnabled());
  EXPECT_FALSE(position->isEnabled()) << "no scene";
  // The sample has the shape of a time text with a wide digit in each place, so the pane must have
  // room for it plus 24 pixels whatever font is in use.
  EXPECT_GE(position->sizeHint().width(), position->fontMetrics().horizontalAdvance("88:88:88.88") + 24);

  // 3725.5 seconds is 1 hour (3600), 2 minutes (120) and 5.5 seconds, shown with two decimals as
  // 01:02:05.50.
  frame_->SetTimePane(cmd_id::PanePosition, 3725.5);
  EXPECT_EQ(position->Text(), "01:02:05.50");
  frame_->SetIdleMessage(IDS_STATUS_PLAYING);
  EXPECT_EQ(bar->IdleMessage(), "Playing...");
  frame_->ShowProgress(true);
  frame_->SetProgress(42);
  EXPECT_TRUE(bar->ProgressBar()->isVisible());
  EXPECT_EQ(bar->ProgressBar()->width(), 102);
  EXPECT_EQ(bar->Progress(), 42);
  // Hiding comes while the value is still 42, which is what gives the later check for 0 its
  // meaning.
  frame_->ShowProgress(false);
  EXPECT_FALSE(bar->ProgressBar()->isVisible());
  frame_->ShowProgress(true);
  EXPECT_EQ(bar->Progress(), 0) << "shown again from zero";

  // The watermark pane follows the setting in the update pass, tip included.
  CStatusPane* watermark = bar->Pane(cmd_id::PaneWatermark);
  EXPECT_EQ(watermark->toolTip(), "Watermark disabled");
  // No update pass is called by hand after this, so running the command has to refresh the pane
  // itself.
  frame_->OnCommand(cmd_id::ToggleWatermark);
  EXPECT_TRUE(frame_->Document().Settings().IsWatermarkEnabled());
  EXPECT_TRUE(watermark->isEnabled());
  EXPECT_EQ(watermark->toolTip(), "Watermark enabled");
  QTest::mouseDClick(watermark, Qt::LeftButton);
  EXPECT_FALSE(frame_->Document().Settings().IsWatermarkEnabled()) << "double-click toggles it";
  // The double-click changes the setting; the pass is run here directly so that the pane's look
  // does not depend on when the event loop would get to it.
  frame_->UpdateCommandStates();
  EXPECT_FALSE(watermark->isEnabled()) << "grey while off";
  // The pane is disabled at this point, and a plain QWidget drops mouse events while disabled. The
  // pane has to react anyway, or the watermark could be turned off here but not on again.
  QTest::mouseDClick(watermark, Qt::LeftButton);
  EXPECT_TRUE(frame_->Document().Settings().IsWatermarkEnabled()) << "and a double-click turns it back on";
  frame_->UpdateCommandStates();
  EXPECT_TRUE(watermark->isEnabled());

  // Double-click on the playback position runs Go to Time (once it has its dialog).
  int goToTime = 0;
  // The handler is set before the scene is loaded, since the command needs both to be enabled; the
  // ASSERT after the load confirms that before the double-click relies on it.
  frame_->SetCommandHandler(cmd_id::GoToTime, [&] { ++goToTime; });
  Load("viewpoints.wrl");
  ASSERT_TRUE(frame_->Action(cmd_id::GoToTime)->isEnabled());
  QTest::mouseDClick(position, Qt::LeftButton);
  EXPECT_EQ(goToTime, 1);
}

TEST_F(FrameTest, DownloadIndicatorAnimatesOnlyWhileEnabled) {
  // The window's update pass drives the pane from the document; here a bar of its own.
  frame_->SetLoadAnimation(145, 14);
  EXPECT_EQ(frame_->StatusBarEx()->LoadPane()->BitmapId(), 145u);
  EXPECT_EQ(frame_->StatusBarEx()->LoadPane()->FrameWidth(), 14);
  EXPECT_FALSE(frame_->StatusBarEx()->LoadPane()->isEnabled()) << "nothing downloads";

  // A separate bar keeps the frame's update pass from switching the pane off again while PumpUntil
  // turns the event loop.
  CMainStatusBar bar(nullptr);
  bar.show();
  CLoadPane* load = bar.LoadPane();
  EXPECT_FALSE(load->IsAnimating());
  // -1 means that no frame is showing; the pane must return to it when it is disabled.
  EXPECT_EQ(load->Frame(), -1);
  EXPECT_EQ(load->BitmapId(), 146u);
  bar.SetPaneEnabled(cmd_id::PaneLoad, true);
  EXPECT_TRUE(load->IsAnimating());
  EXPECT_EQ(load->toolTip(), "Download in progress");
  // Waiting for frame 2 shows that the animation moves on, not just that a first picture appeared.
  // At 100 ms a frame the 3 seconds leave ample slack for a slow machine.
  EXPECT_TRUE(PumpUntil([&] { return load->Frame() >= 2; }, 3)) << "frames advance every 100 ms";
  bar.SetPaneEnabled(cmd_id::PaneLoad, false);
  EXPECT_FALSE(load->IsAnimating());
  EXPECT_EQ(load->Frame(), -1);
  EXPECT_EQ(load->toolTip(), "");
}

TEST_F(FrameTest, CommandStatesFollowEachStateInOnePass) {
  // No scene: the window's own commands only; None checked and enabled.
  EXPECT_EQ(frame_->windowTitle(), "Scene not loaded - Reelwright");
  EXPECT_TRUE(State(cmd_id::Open).enabled);
  // The list mixes named ids with three given by number; the failing id is printed with the
  // message, as the loop would otherwise hide which one it was.
  for (unsigned id : {cmd_id::Play, cmd_id::PlayAll, cmd_id::Record, cmd_id::Stop, cmd_id::Pause, cmd_id::Reset,
                      cmd_id::Copy, cmd_id::GoToTime, 32792u, 32802u, 32800u})
    EXPECT_FALSE(State(id).enabled) << id;
  // Comparing the whole CommandUi checks enabled and checked together, so a mark without an
  // enabled command, or the reverse, fails.
  EXPECT_EQ(State(viewcmd::None), (CommandUi{true, true}));
  EXPECT_TRUE(State(cmd_id::ToggleToolbar).checked);
  EXPECT_FALSE(State(cmd_id::LockToolbars).checked);

  Load("viewpoints.wrl");
  EXPECT_EQ(frame_->windowTitle(), "viewpoints.wrl - Reelwright");
  EXPECT_TRUE(State(cmd_id::Play).enabled);
  EXPECT_TRUE(State(cmd_id::PlayAll).enabled);
  // Whether recording is possible is up to the document, so the action is compared with CanRecord
  // instead of a fixed value.
  EXPECT_EQ(State(cmd_id::Record).enabled, frame_->Document().CanRecord());
  EXPECT_FALSE(State(cmd_id::Stop).enabled);
  EXPECT_FALSE(State(cmd_id::Pause).enabled);
  EXPECT_TRUE(State(viewcmd::Align).enabled) << "Align with a scene";
  EXPECT_TRUE(frame_->StatusBarEx()->Pane(cmd_id::PanePosition)->isEnabled());

  // Play All: the document's state change runs the pass.
  frame_->Action(cmd_id::PlayAll)->trigger();
  // Fatal, because the states that follow describe a running Play All.
  ASSERT_TRUE(frame_->Document().IsPlayAll());
  EXPECT_EQ(State(cmd_id::PlayAll), (CommandUi{true, true}));
  // Play stays enabled during Play All, which is what allows the direct switch from one to the
  // other further down.
  EXPECT_EQ(State(cmd_id::Play), (CommandUi{true, false}));
  EXPECT_TRUE(State(cmd_id::Stop).enabled);
  EXPECT_EQ(State(cmd_id::Pause), (CommandUi{true, false}));
  EXPECT_FALSE(State(cmd_id::Reset).enabled) << "not while playing";
  EXPECT_EQ(frame_->StatusBarEx()->IdleMessage(), "Playing...");
  EXPECT_TRUE(frame_->IsIdlePumpRunning());
  // The playback position ticks while playing.
  CStatusPane* position = frame_->StatusBarEx()->Pane(cmd_id::PanePosition);
  // The text is taken as a starting point and the loop turns until it differs. No particular time
  // is expected, since how far playback gets depends on the machine.
  const QString start = position->Text();
  EXPECT_TRUE(PumpUntil([&] { return position->Text() != start; }, 5)) << "time pane ticks";

  // Play switches to an interval play: Play checked, Play All not.
  frame_->Action(cmd_id::Play)->trigger();
  // Triggering a checkable action flips its mark by itself. These two checks show that the marks
  // end up following the document: Play on, Play All off, with no Stop in between.
  EXPECT_EQ(State(cmd_id::Play), (CommandUi{true, true}));
  EXPECT_EQ(State(cmd_id::PlayAll), (CommandUi{true, false}));

  // Pause leaves the playback in place: its own mark goes on and the idle message changes, and the
  // Stop below then ends it from the paused state.
  frame_->Action(cmd_id::Pause)->trigger();
  EXPECT_EQ(State(cmd_id::Pause), (CommandUi{true, true}));
  EXPECT_EQ(frame_->StatusBarEx()->IdleMessage(), "Paused...");

  frame_->Action(cmd_id::Stop)->trigger();
  EXPECT_FALSE(frame_->Document().IsPlaying());
  EXPECT_FALSE(State(cmd_id::Stop).enabled);
  EXPECT_EQ(State(cmd_id::Play), (CommandUi{true, false}));
  // Stopping out of a pause has to clear the Pause mark as well as disable the command, or a grey
  // button would stay pressed.
  EXPECT_EQ(State(cmd_id::Pause), (CommandUi{false, false}));
  EXPECT_TRUE(State(cmd_id::Reset).enabled) << "time has passed";
  EXPECT_EQ(frame_->StatusBarEx()->IdleMessage(), "Ready");
  // The pump may need a few more turns before it finds nothing left to do, so its end is waited
  // for instead of being checked at once.
  EXPECT_TRUE(PumpUntil([&] { return !frame_->IsIdlePumpRunning(); }, 3)) << "idle with nothing to do";

  // A change the document makes by itself reaches the actions through the host.
  ASSERT_TRUE(frame_->Document().StartPlay(false));
  // Nothing turns the event loop between StartPlay and this check, so the document's change has to
  // reach the actions within the call itself.
  EXPECT_TRUE(State(cmd_id::Stop).enabled);
  // With false as its argument StartPlay marks Play, the same outcome as pressing the Play button.
  EXPECT_EQ(State(cmd_id::Play), (CommandUi{true, true}));
  frame_->Document().Stop();
  EXPECT_FALSE(State(cmd_id::Stop).enabled);
  EXPECT_EQ(State(cmd_id::Play), (CommandUi{true, false}));

  // Record arms: checked while armed; the duration pane follows.
  if (frame_->Document().CanRecord()) {
    // Record works as a toggle: the first trigger arms it, the second disarms it. The block runs
    // only where the document can record, since elsewhere the command is disabled.
    frame_->Action(cmd_id::Record)->trigger();
    EXPECT_EQ(State(cmd_id::Record), (CommandUi{true, true}));
    EXPECT_TRUE(frame_->StatusBarEx()->Pane(cmd_id::PaneDuration)->isEnabled());
    frame_->Action(cmd_id::Record)->trigger();
    EXPECT_EQ(State(cmd_id::Record), (CommandUi{true, false}));
  }
}

TEST_F(FrameTest, DisabledCommandsDoNothingAndKeepTheirMark) {
  // A click on a checkable button that is disabled by the rules cannot start a play.
  QAction* play = frame_->Action(cmd_id::Play);
  // OnCommand is called directly, past the disabled action, so the command itself has to refuse
  // when no scene is loaded.
  frame_->OnCommand(cmd_id::Play);
  EXPECT_FALSE(frame_->Document().IsPlaying());
  EXPECT_FALSE(play->isChecked());
  // Dialog commands stay disabled until their handler exists.
  EXPECT_FALSE(State(cmd_id::Options).enabled);
  int options = 0;
  // Setting a handler must refresh the state at once; the next line reads the action without
  // running an update pass.
  frame_->SetCommandHandler(cmd_id::Options, [&] { ++options; });
  EXPECT_TRUE(State(cmd_id::Options).enabled);
  frame_->Action(cmd_id::Options)->trigger();
  EXPECT_EQ(options, 1);
}

TEST_F(FrameTest, ToolbarButtonStaysDownWhileItsDialogRuns) {
  QToolButton* open = frame_->ToolButton(cmd_id::Open);
  ASSERT_NE(open, nullptr);
  bool sawDialog = false, downMeanwhile = false;
  // Runs inside the dialog's own event loop, while the click that opened it has not returned yet.
  // That is the only moment at which the button's held state can be seen.
  auto inspect = [&] {
    QWidget* modal = QApplication::activeModalWidget();
    sawDialog = qobject_cast<QFileDialog*>(modal) != nullptr;
    downMeanwhile = open->isDown();
    // Any modal widget is closed, even one of the wrong type, because the click below does not
    // return until the dialog has ended.
    if (modal) modal->close();
  };
  // The timer must be set before the click, which blocks while the dialog runs. With the frame as
  // its context object it would not fire after the frame is gone.
  QTimer::singleShot(200, frame_.get(), inspect);
  QTest::mouseClick(open, Qt::LeftButton);
  EXPECT_TRUE(sawDialog);
  EXPECT_TRUE(downMeanwhile);
  EXPECT_FALSE(open->isDown()) << "released when the dialog closed";

  // From the menu the button is not pressed.
  sawDialog = downMeanwhile = false;
  // A single-shot timer fires once, so the second run needs its own. Triggering the action blocks
  // in the same way as the click.
  QTimer::singleShot(200, frame_.get(), inspect);
  frame_->Action(cmd_id::Open)->trigger();
  EXPECT_TRUE(sawDialog);
  EXPECT_FALSE(downMeanwhile);
}

TEST_F(FrameTest, HandlersSetLaterRunHeldReplaceThemselvesAndGo) {
  // Open URL's dialog lives elsewhere; its button still stays down while it runs.
  QToolButton* openUrl = frame_->ToolButton(cmd_id::OpenUrl);
  ASSERT_NE(openUrl, nullptr);
  EXPECT_FALSE(frame_->HasCommandHandler(cmd_id::OpenUrl));
  bool downMeanwhile = false;
  int runs = 0, replacementRuns = 0;
  frame_->SetCommandHandler(cmd_id::OpenUrl, [&] {
    ++runs;
    // Read before the replacement, so it shows the button was down from the moment the handler
    // started.
    downMeanwhile = openUrl->isDown();
    // A handler that replaces itself while it runs finishes as it was.
    frame_->SetCommandHandler(cmd_id::OpenUrl, [&] { ++replacementRuns; });
    // Uses the handler's captures after the stored handler was replaced. The frame therefore has
    // to keep the running one alive until it returns; if it were destroyed by the replacement,
    // this line would read a dead closure.
    EXPECT_TRUE(openUrl->isDown());
  });
  ASSERT_TRUE(State(cmd_id::OpenUrl).enabled);
  QTest::mouseClick(openUrl, Qt::LeftButton);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(downMeanwhile);
  EXPECT_FALSE(openUrl->isDown());
  // The second run reaches the replacement: runs stays at 1 while replacementRuns goes to 1.
  frame_->OnCommand(cmd_id::OpenUrl);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(replacementRuns, 1);
  // Without a handler the command is disabled and does nothing.
  frame_->SetCommandHandler(cmd_id::OpenUrl, nullptr);
  // A null handler counts as removal, so the command goes back to the disabled state it had before
  // the first handler was set.
  EXPECT_FALSE(frame_->HasCommandHandler(cmd_id::OpenUrl));
  EXPECT_FALSE(State(cmd_id::OpenUrl).enabled);
  frame_->OnCommand(cmd_id::OpenUrl);
  EXPECT_EQ(replacementRuns, 1);
  // An id no one knows runs nothing and is disabled.
  frame_->OnCommand(4242);
  // The query gives the default CommandUi, the same value State returns for an id without an
  // action.
  EXPECT_EQ(frame_->QueryCommand(4242), CommandUi{});
}

TEST_F(FrameTest, LockAndContextMenu) {
  EXPECT_TRUE(frame_->StandardBar()->isMovable());
  // The caller owns the menu that createPopupMenu returns, hence the deletes below.
  QMenu* menu = frame_->createPopupMenu();
  QStringList texts;
  for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QString("-") : a->text());
  EXPECT_EQ(texts, (QStringList{"Standard Buttons", "Navigation Bar", "-", "Lock the Toolbars"}));
  EXPECT_FALSE(menu->actions()[3]->isChecked());
  // Index 3 is "Lock the Toolbars": the separator at index 2 counts as an action too.
  menu->actions()[3]->trigger();
  delete menu;
  EXPECT_TRUE(frame_->IsLocked());
  EXPECT_FALSE(frame_->StandardBar()->isMovable());
  EXPECT_FALSE(frame_->NavigationBar()->isMovable());
  EXPECT_TRUE(State(cmd_id::LockToolbars).checked);
  // Built anew so that the check mark has to come from the frame's present state and not from the
  // action just triggered.
  menu = frame_->createPopupMenu();
  EXPECT_TRUE(menu->actions()[3]->isChecked());
  // Hiding the standard toolbar from the menu; Toggle Toolbar shows it again.
  menu->actions()[0]->trigger();
  delete menu;
  EXPECT_FALSE(frame_->StandardBar()->isVisible());
  // The bar was hidden through the popup menu, yet the Toggle Toolbar command has to lose its mark
  // as well; both work on the same visibility.
  EXPECT_FALSE(State(cmd_id::ToggleToolbar).checked);
  frame_->Action(cmd_id::ToggleToolbar)->trigger();
  EXPECT_TRUE(frame_->StandardBar()->isVisible());
  EXPECT_TRUE(State(cmd_id::ToggleToolbar).checked);
  frame_->Action(cmd_id::LockToolbars)->trigger();
  EXPECT_FALSE(frame_->IsLocked());
  EXPECT_TRUE(frame_->StandardBar()->isMovable());
}

// --- persisted values ------------------------------------------------------------------------

std::string ReadString(const char* name) {
  // Readers pass false and check for a null key, writers pass true. If the key is not there the
  // result stays an empty string.
  RegKey app(registry::HKEY_CURRENT_USER, IDS_APP_KEY_PATH, false);
  std::string text;
  if (!app.IsNull()) app.GetString(name, text);
  return text;
}

// Seeds a value as an earlier run would have left it, so it has to come before the MakeFrame that
// is meant to read it.
void WriteString(const char* name, const std::string& text) {
  RegKey app(registry::HKEY_CURRENT_USER, IDS_APP_KEY_PATH, true);
  ASSERT_TRUE(app.SetString(name, text));
}

// Takes raw bytes without checking them, which lets tests store damaged values as well as encoded
// ones.
void WriteBinary(const char* name, const std::vector<std::uint8_t>& bytes) {
  RegKey app(registry::HKEY_CURRENT_USER, IDS_APP_KEY_PATH, true);
  ASSERT_TRUE(app.SetBinary(name, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
}

std::vector<std::uint8_t> ReadBinary(const char* name) {
  RegKey app(registry::HKEY_CURRENT_USER, IDS_APP_KEY_PATH, false);
  registry::DWORD type = 0, size = 0;
  // The first query passes no buffer and only asks for the size; the vector is then made to fit
  // and filled. A missing key or value gives an empty vector, which the caller's decode check has
  // to catch.
  if (app.IsNull() ||
      registry::RegQueryValueEx(app.Handle(), name, nullptr, &type, nullptr, &size) != registry::ERROR_SUCCESS)
    return {};
  std::vector<std::uint8_t> bytes(size);
  app.GetBinary(name, bytes.data(), size);
  return bytes;
}

TEST(WindowPosText, FormatsParsesAndMovesOntoTheScreen) {
  // The order is show state, left, top, right, bottom. The last two are edges, not sizes: 50 to
  // 650 is a height of 600.
  EXPECT_EQ(FormatWindowPos({1, 100, 50, 2100, 650}), "1,100,50,2100,650");
  EXPECT_FALSE(ParseWindowPos("1,100,50,2100"));
  EXPECT_FALSE(ParseWindowPos("garbage"));
  // Negative coordinates are valid, as a window may hang over the left edge of the screen.
  auto pos = ParseWindowPos("3,-5,20,300,400");
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->showState, 3u);
  EXPECT_EQ(pos->left, -5);
  struct Case {
    WindowPos pos;
    QPoint origin;
    QSize screen;
    QRect expected;
  } cases[] = {
      {{1, 100, 50, 2100, 650}, {0, 0}, {1280, 1024}, QRect(0, 50, 1280, 600)},   // shifted, left clamped
      {{1, 100, 50, 900, 650}, {0, 0}, {1280, 1024}, QRect(100, 50, 800, 600)},   // on screen: unchanged
      {{1, 100, 700, 900, 1300}, {0, 0}, {1280, 1024}, QRect(100, 424, 800, 600)}, // moved up
      {{1, 10, 10, 410, 310}, {0, 30}, {1280, 1024}, QRect(10, 40, 400, 300)},    // work area below a panel
  };
  // In the first case the width is 2100 - 100 = 2000, cut to 1280, and left becomes 0 so that it
  // fits. In the third the height is 600, so top moves from 700 to 1024 - 600 = 424. In the last
  // the stored place counts from the work area's origin: 10 + 30 = 40.
  for (const Case& c : cases) EXPECT_EQ(RestoredRect(c.pos, c.origin, c.screen), c.expected);
}

TEST_F(FrameTest, WindowPosIsSavedOnCloseAndRestored) {
  frame_->setGeometry(60, 70, 500, 400);
  // The result is not checked, because the platform may place the window elsewhere; the geometry
  // actually reached is what the rest of the test uses.
  PumpUntil([&] { return frame_->geometry() == QRect(60, 70, 500, 400); }, 2);
  const QRect saved = frame_->geometry();
  ASSERT_TRUE(frame_->close());
  const QPoint origin = frame_->screen()->availableGeometry().topLeft();
  // QRect::right() is left + width - 1, so 1 is added to get the stored edge: left 60 and width
  // 500 give right() 559 and a stored 560 when the origin is 0. Subtracting the origin makes the
  // value relative to the work area.
  const std::string expected = FormatWindowPos({kShowNormal, saved.left() - origin.x(), saved.top() - origin.y(),
                                                saved.right() + 1 - origin.x(), saved.bottom() + 1 - origin.y()});
  EXPECT_EQ(ReadString("WindowPos"), expected);
  frame_.reset();

  auto again = MakeFrame();
  EXPECT_EQ(again->geometry(), saved);

  // Closing while minimised keeps the stored position.
  again->show();
  // A different place from the saved one, so that a save made while minimised would change the
  // stored text and be noticed.
  again->setGeometry(10, 20, 300, 200);
  again->showMinimized();
  // Not every platform reports a minimised window. If this one does not within a second, the check
  // is skipped instead of failing.
  if (PumpUntil([&] { return again->isMinimized(); }, 1)) {
    again->close();
    EXPECT_EQ(ReadString("WindowPos"), expected);
  }
}

TEST_F(FrameTest, MalformedWindowPosLeavesTheDefaultPlace) {
  frame_.reset();
  // The frame from SetUp was destroyed without being closed, so nothing has been stored and this
  // is the place a new frame takes by default.
  const QRect fallback = MakeFrame()->geometry();  // no value yet
  WriteString("WindowPos", "1,5,6,405");
  EXPECT_EQ(MakeFrame()->geometry(), fallback) << "four numbers are not enough";
  WriteString("WindowPos", "1,5,6,405,306");
  auto placed = MakeFrame();
  const QPoint origin = placed->screen()->availableGeometry().topLeft();
  // Left 5 and right 405 give a width of 400, top 6 and bottom 306 a height of 300, placed from
  // the work area's origin.
  EXPECT_EQ(placed->geometry(), QRect(origin + QPoint(5, 6), QSize(400, 300)));
}

TEST(BarLayoutValue, EncodesAndKeepsOnlyCompleteEntries) {
  BarLayout layout{true,
                   {{cmd_id::MenuBar, 300, 0x201},
                    {cmd_id::ToggleNavigationBar, 200, 0x309},
                    {cmd_id::ToggleToolbar, 400, 0x301}}};
  const std::vector<std::uint8_t> bytes = EncodeBarLayout(layout);
  // The value is an 8-byte header, with the lock at byte 0 and the band count at byte 4, followed
  // by 12 bytes a band: 8 + 36 = 44 here.
  ASSERT_EQ(bytes.size(), 8u + 12 * 3);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[4], 3);
  // The id is stored low byte first, so the second byte is shifted up by 8.
  EXPECT_EQ(static_cast<unsigned>(bytes[8] | bytes[9] << 8), cmd_id::MenuBar);
  auto back = DecodeBarLayout(bytes.data(), bytes.size());
  ASSERT_TRUE(back);
  ASSERT_EQ(back->bands.size(), 3u);
  // The plain number is checked because it is part of the stored format: renumbering the command
  // would make saved layouts unreadable for this bar.
  EXPECT_EQ(back->bands[1].id, 59410u);
  EXPECT_EQ(back->bands[1].width, 200u);
  EXPECT_EQ(back->bands[1].style, 0x309u);
  EXPECT_TRUE(back->locked);

  // One whole band needs 8 + 12 = 20 bytes, so 19 is the longest value that must be refused.
  EXPECT_FALSE(DecodeBarLayout(bytes.data(), 19)) << "shorter than one band";
  // A count larger than the value holds: the complete entries only.
  auto cut = DecodeBarLayout(bytes.data(), 8 + 12 * 2 + 5);
  // The header still says 3 bands, but of the 37 bytes the third has only 5 of its 12, so two
  // remain.
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->bands.size(), 2u);
}

TEST_F(FrameTest, LayoutIsSavedOnCloseAndRestored) {
  frame_->OnCommand(cmd_id::ToggleNavigationBar);
  frame_->SetLock(true);
  ASSERT_TRUE(frame_->close());
  const auto bytes = ReadBinary("Layout");
  // A missing value arrives as zero bytes and must fail the ASSERT below, before any band is
  // indexed.
  auto stored = DecodeBarLayout(bytes.data(), bytes.size());
  ASSERT_TRUE(stored);
  EXPECT_EQ(bytes.size(), 8u + 12 * 3);
  EXPECT_TRUE(stored->locked);
  ASSERT_EQ(stored->bands.size(), 3u);
  EXPECT_EQ(stored->bands[0].id, 59408u);
  EXPECT_EQ(stored->bands[1].id, 59409u);
  EXPECT_EQ(stored->bands[2].id, 59410u);
  // The navigation bar was toggled off before closing, so its band alone of the two toolbars
  // carries the hidden flag; it still keeps its entry and its place in the order.
  EXPECT_TRUE(stored->bands[2].style & kBandHidden);
  EXPECT_FALSE(stored->bands[1].style & kBandHidden);
  // The lock is stored twice: as the flag in the header and as the missing gripper of a band.
  EXPECT_TRUE(stored->bands[1].style & kBandNoGripper);
  frame_.reset();

  auto again = MakeFrame();
  again->show();
  EXPECT_TRUE(again->IsLocked());
  EXPECT_FALSE(again->StandardBar()->isMovable());
  // isVisibleTo asks whether the bar would show within this window, so the answer does not hang on
  // the window itself being on screen.
  EXPECT_FALSE(again->NavigationBar()->isVisibleTo(again.get()));
  EXPECT_TRUE(again->Action(cmd_id::LockToolbars)->isChecked());
  EXPECT_FALSE(again->Action(cmd_id::ToggleNavigationBar)->isChecked());
}

TEST_F(FrameTest, StoredBandOrderIsRestoredAndUnknownBandsIgnored) {
  frame_.reset();
  // The navigation bar before the standard toolbar, on one row; a band 4242 that no
  // longer exists.
  WriteBinary("Layout", EncodeBarLayout({false,
                                         {{4242, 10, 0x1},
                                          {cmd_id::MenuBar, 300, 0x281},
                                          {cmd_id::ToggleNavigationBar, 300, 0x281},
                                          {cmd_id::ToggleToolbar, 300, 0x280}}}));
  auto frame = MakeFrame();
  // Wide enough for both toolbars to sit side by side, so that a second row could only come from
  // the restored layout.
  frame->resize(1600, 500);
  frame->show();
  // Until the layout has run, the standard toolbar may still be at x = 0. The outcome is not
  // checked here, as the comparisons below decide.
  PumpUntil([&] { return frame->StandardBar()->geometry().x() > 0; }, 2);
  const QRect nav = frame->NavigationBar()->geometry();
  const QRect standard = frame->StandardBar()->geometry();
  EXPECT_EQ(nav.y(), standard.y()) << "one row";
  EXPECT_LT(nav.x(), standard.x()) << "navigation bar first";
  EXPECT_FALSE(frame->IsLocked());
  BarLayout now = frame->CurrentLayout();
  // Four bands were stored and three come back: 4242 is dropped and the others keep their stored
  // order.
  ASSERT_EQ(now.bands.size(), 3u);
  EXPECT_EQ(now.bands[1].id, 59410u);
  EXPECT_EQ(now.bands[2].id, 59409u);
  // The standard toolbar was stored with 0x280, without the lowest bit that the other bands carry,
  // and has to come back without a break, on the navigation bar's row.
  EXPECT_FALSE(now.bands[2].style & kBandBreak);

  // A value too short for one band changes nothing.
  frame.reset();
  // Twelve bytes hold the header and 4 of the 12 bytes of a band. The header's first byte says
  // locked, so the unlocked frame below shows that the whole value is dropped and not just the
  // band.
  WriteBinary("Layout", {1, 0, 0, 0, 1, 0, 0, 0, 0x12, 0xE7, 0, 0});
  auto plain = MakeFrame();
  EXPECT_FALSE(plain->IsLocked());
  EXPECT_TRUE(plain->NavigationBar()->isVisibleTo(plain.get()));
}

}  // namespace

// With no stored place the first window shows the whole frame (no scroll bars), the
// bars and the status bar, and never more than the screen holds.
TEST_F(FrameTest, TheFirstWindowFitsTheFrameWithinTheScreen) {
  CReelwrightView* view = frame_->View();
  // The viewport has no useful size until the window has been shown and laid out.
  ASSERT_TRUE(PumpUntil([&] { return frame_->isVisible() && view->viewport()->width() > 0; }));
  const QSize frameSize = view->FrameSize();
  ASSERT_EQ(frameSize, QSize(600, 400)) << "the default frame";
  // One more turn lets pending layout and resize events finish before sizes are compared.
  QCoreApplication::processEvents();
  EXPECT_GE(view->viewport()->width(), frameSize.width());
  EXPECT_GE(view->viewport()->height(), frameSize.height());
  // A scroll bar with maximum 0 has nowhere to scroll, which holds even if the bar itself were
  // drawn.
  EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
  EXPECT_EQ(view->verticalScrollBar()->maximum(), 0);
  EXPECT_TRUE(frame_->statusBar()->isVisible());
  const QRect screen = frame_->screen()->availableGeometry();
  EXPECT_LE(frame_->width(), screen.width());
  EXPECT_LE(frame_->height(), screen.height());

  // A frame larger than the screen: the window stops at the screen's size.
  frame_->Document().Settings().Width = 4000;
  // Only the settings are changed here; the window is refitted by the explicit FitFirstWindow call
  // that follows.
  frame_->Document().Settings().Height = 3000;
  frame_->FitFirstWindow();
  EXPECT_LE(frame_->width(), screen.width());
  EXPECT_LE(frame_->height(), screen.height());
  // The upper limits alone would also hold for a window that had shrunk, so a lower one is needed.
  EXPECT_GT(frame_->width(), 600);
}

// The Renderer page's "Least time between frames" holds: loading a scene keeps what
// the user set.
TEST_F(FrameTest, TheLeastTimeBetweenFramesHoldsAcrossSceneLoads) {
  CPavonix& control = frame_->View()->GetControl();
  // Set before any scene exists, then checked after a load into an empty document and again after
  // one scene replaces another.
  control.SetFramePacing(40);
  Load("viewpoints.wrl");
  EXPECT_EQ(control.GetFramePacing(), 40);
  Load("mover.wrl");
  EXPECT_EQ(control.GetFramePacing(), 40);
}

// The README, the help pages and the window call things by the same names.
TEST_F(FrameTest, ReadmeHelpAndWindowUseTheSameNames) {
  // A file that cannot be opened reads as an empty string. The ASSERTs below catch that, because a
  // check that a phrase is absent would pass on empty text.
  auto read = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  };
  const QString readme = read(REELWRIGHT_SOURCE_DIR "/README.md");
  const QString help = read(REELWRIGHT_SOURCE_DIR "/res/desktop/help/playing.html") +
                       read(REELWRIGHT_SOURCE_DIR "/res/desktop/help/scenes.html");
  ASSERT_FALSE(readme.isEmpty());
  ASSERT_FALSE(help.isEmpty());
  QStringList menus;
  // Menu titles carry "&" before the mnemonic letter, which running text does not, so it is
  // removed before comparing.
  for (QAction* a : frame_->menuBar()->actions()) menus << QString(a->text()).remove('&');
  ASSERT_TRUE(menus.contains("Camera"));
  EXPECT_FALSE(menus.contains("Navigation"));
  EXPECT_FALSE(readme.contains("Navigation menu")) << "the program calls it the Camera menu";
  EXPECT_TRUE(readme.contains("Camera menu"));
  // The console: its menu item, its window and the pages say the same name.
  const QString console = QString(frame_->Action(cmd_id::Console)->text()).remove('&');
  // The menu text and the string resource are kept apart, so a rename in only one of them fails
  // here.
  EXPECT_EQ(console.toStdString(), LoadResString(143)) << "the console window's caption";
  EXPECT_TRUE(help.contains(console));
  EXPECT_TRUE(readme.contains(console));
  // The import command, off until the import comes, says so where it is read.
  const QString import = QString(frame_->Action(cmd_id::Import)->text()).remove('&').remove("...");
  // The ellipsis was removed along with "&", so the pages may name the command without it.
  EXPECT_TRUE(help.contains(import) && readme.contains(import)) << import.toStdString();
  EXPECT_FALSE(frame_->Action(cmd_id::Import)->isEnabled());
  EXPECT_TRUE(frame_->Action(cmd_id::Import)->statusTip().contains("comes with the screen saver import"));
}
