/*
 * Builds the main window around one document and its view, and runs commands from a table. An
 * action ends in OnCommand, which passes view commands to the view and runs others from commands_
 * when their query allows it; UpdateCommandStates then copies the queried states to the actions,
 * panes and title and wakes the idle timer. That timer calls OnIdle until neither the downloads
 * nor the document need it. Create must succeed before the window is used, since it makes the
 * view, bars and status bar. It also restores the position and bar layout that closeEvent saves.
 */
#include "frame/mainframe.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QCursor>
#include <QLayout>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <algorithm>

#include "app/base/regkey.h"
#include "app/base/userinterface.h"
#include "dialogs/filedialog/filedialogex.h"
#include "frame/artwork.h"
#include "frame/commands.h"
#include "frame/mainstatusbar.h"
#include "stringids.h"
#include "stringtable.h"
#include "view/shell/appicon.h"
#include "view/shell/droppednames.h"

namespace {

QString Res(unsigned id) { return QString::fromStdString(LoadResString(id)); }

constexpr char kWindowPosValue[] = "WindowPos";
constexpr char kLayoutValue[] = "Layout";
constexpr unsigned kStopRecordingQuestion = 262;

// The document template's filter in the file dialog's "Name|patterns|" form:
// "VRML Files (*.wrl, *.wrz)" with "*.wrl;*.wrz", then all files.
QString SceneFilter() {
  // The resource holds lines; the fourth is the filter's name and the fifth its extensions,
  // without the first star. ".wrl;*.wrz" thus becomes "*.wrl;*.wrz" through the "|*" put before
  // it. With fewer than five lines only the all-files filter is left.
  const QStringList parts = Res(IDS_DOC_TEMPLATE).split('\n');
  QString filter;
  if (parts.size() > 4) filter = parts[3] + "|*" + parts[4] + "|";
  return filter + Res(IDS_ALL_FILES_FILTER) + "|*.*|";
}

}  // namespace

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent), doc_(std::make_unique<CReelwrightDoc>(this)) {
  setObjectName("MainFrame");
  setWindowIcon(ReelwrightIcon());
  // With interval 0 the timer fires on each pass of the event loop once waiting events are
  // handled, so idle work doesn't block input.
  idle_.setInterval(0);
  connect(&idle_, &QTimer::timeout, this, &CMainFrame::OnIdle);
  // The table is made here rather than in Create so that the toolbars find its `held` flags and
  // handlers can be set early; UpdateCommandStates returns at once until the view and status bar
  // exist.
  CreateCommandTable();
}

CMainFrame::~CMainFrame() {
  idle_.stop();
  // The view (and its control) go before the document that uses them.
  delete takeCentralWidget();
  // Left to Qt, the view would be deleted by the base class destructor, after the doc_ member is
  // gone.
  view_ = nullptr;
  doc_.reset();
}

// The order matters: menus and toolbars look up the actions, the recent files need the menu they
// are put in, and LoadLayout needs both toolbars. On false the window is only partly built and
// must not be shown.
bool CMainFrame::Create(pavonix::IResourceLoader* loader, std::string* error) {
  loader_ = loader;
  view_ = new CReelwrightView(doc_.get(), this);
  setCentralWidget(view_);
  if (!view_->Create(loader, error)) return false;
  view_->onStateChanged = [this] { UpdateCommandStates(); };
  view_->onSceneLoadFailed = [this](const std::string& name) { OnSceneLoadFailed(name); };
  // "Capture cursor": where the pointer is over the frame, in the frame's pixels.
  doc_->Capture().SetPointerLocator([this](int& x, int& y) {
    QWidget* w = view_ ? view_->GetControl().Window() : nullptr;
    if (!w || !w->isVisible()) return false;
    const QPoint at = w->mapFromGlobal(QCursor::pos(w->screen()));
    if (!w->rect().contains(at)) return false;
    // Qt's positions are in device-independent pixels. At a ratio of 1.5 the point (101, 40)
    // becomes (151, 60), with the fraction cut off.
    const qreal scale = w->devicePixelRatioF();
    x = static_cast<int>(at.x() * scale);
    y = static_cast<int>(at.y() * scale);
    return true;
  });

  CreateActions();
  CreateMenus();
  // Without the editor its command leaves the File menu (the separators around it
  // collapse into one).
  if (!doc_->HasEditor())
    for (QMenu* menu : menuBar()->findChildren<QMenu*>()) menu->removeAction(Action(cmd_id::EditWithTessellor));
  standardBar_ = CreateToolBar(cmd_id::ToggleToolbar, IDS_STANDARD_BUTTONS, "StandardButtons", StandardButtons());
  addToolBarBreak(Qt::TopToolBarArea);
  navigationBar_ =
      CreateToolBar(cmd_id::ToggleNavigationBar, IDS_NAVIGATION_BAR, "NavigationBar", NavigationButtons());
  // The New button is not shown.
  Action(cmd_id::New)->setVisible(false);
  if (QToolButton* viewpoints = ToolButton(viewcmd::Viewpoints)) {
    viewpointsPopup_ = new QMenu(this);
    viewpointsPopup_->setObjectName("ViewpointsPopup");
    // The list is built at each opening, so it shows the viewpoints the scene has at that moment.
    // The chosen item carries its command id as data.
    connect(viewpointsPopup_, &QMenu::aboutToShow, this, [this] {
      viewpointsPopup_->clear();
      view_->BuildViewpointMenu(viewpointsPopup_, true);
    });
    connect(viewpointsPopup_, &QMenu::triggered, this,
            [this](QAction* a) { OnCommand(a->data().toUInt()); });
    viewpoints->setMenu(viewpointsPopup_);
    viewpoints->setPopupMode(QToolButton::MenuButtonPopup);
  }
  CreateStatusBar();
  setAcceptDrops(true);
  recent_.ReadList();
  UpdateRecentMenu();

  RestoreWindowPos();
  LoadLayout();

  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    // doc_ is tested because the connection lasts until the QObject base is destroyed, which is
    // after the destructor has reset doc_.
    if (state == Qt::ApplicationActive && doc_) doc_->CheckSceneFile(false);
  });
  if (!doc_->OnNewDocument()) return false;
  view_->ShowWelcomeScene();
  doc_->UpdateStatusText();
  UpdateCommandStates();
  return true;
}

// --- actions, menus, toolbars ----------------------------------------------------------------

void CMainFrame::CreateActions() {
  for (unsigned id : AllCommandIds()) {
    const CommandText text = CommandTexts(id);
    auto* a = new QAction(text.menu, this);
    // eventFilter reads the id back from here to learn which command a toolbar button belongs to.
    a->setData(id);
    a->setObjectName(QString("Command%1").arg(id));
    a->setStatusTip(text.prompt);
    // Without a tool tip text the menu text is used with its mnemonic mark taken out, "&Open" as
    // "Open". The copy is needed because remove() changes the string itself.
    a->setToolTip(text.toolTip.isEmpty() ? QString(text.menu).remove('&') : text.toolTip);
    a->setIconText(text.toolTip);
    a->setIcon(CommandIcon(id));
    a->setIconVisibleInMenu(false);
    if (!text.keys.isEmpty()) a->setShortcut(text.keys);
    a->setCheckable(IsCheckCommand(id));
    // Everything starts disabled; the UpdateCommandStates call at the end of Create enables what
    // its query allows.
    a->setEnabled(false);
    connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
    addAction(a);  // keys work whether or not a menu or toolbar shows the command
    actions_[id] = a;
  }
}

void CMainFrame::CreateMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName("MenuBar");
  for (const MenuLayout& layout : MainMenuLayout()) {
    QMenu* menu = bar->addMenu(layout.title);
    // A menu shows the states of now, also after a change nothing reported (a script
    // that replaced the world, say).
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
    // Notes that the recent files belong at this point, so that the next separator becomes
    // recentBefore_, the place before which UpdateRecentMenu inserts them.
    bool recentHere = false;
    for (unsigned id : layout.items) {
      if (id == cmd_id::Separator) {
        QAction* separator = menu->addSeparator();
        if (recentHere) recentBefore_ = separator;
        recentHere = false;
      } else if (id == cmd_id::ViewpointsSubmenu) {
        viewpointsMenu_ = menu->addMenu(ViewpointsMenuTitle());
        viewpointsMenu_->setObjectName("ViewpointsMenu");
        // A disabled entry fills the submenu until it is first opened; from then on its contents
        // come from the view.
        QAction* empty = viewpointsMenu_->addAction(Res(IDS_NO_VIEWPOINTS));
        empty->setData(viewcmd::ViewpointBase);
        empty->setEnabled(false);
        connect(viewpointsMenu_, &QMenu::aboutToShow, this, [this] {
          viewpointsMenu_->clear();
          view_->BuildViewpointMenu(viewpointsMenu_, false);
        });
        connect(viewpointsMenu_, &QMenu::triggered, this, [this](QAction* a) { OnCommand(a->data().toUInt()); });
      } else if (id == cmd_id::RecentFiles) {
        recentMenu_ = menu;
        recentHere = true;
      } else if (QAction* a = Action(id)) {
        menu->addAction(a);
      }
    }
  }
}

QToolBar* CMainFrame::CreateToolBar(unsigned id, unsigned titleId, const char* name,
                                    const std::vector<unsigned>& buttons) {
  auto* bar = new QToolBar(Res(titleId), this);
  bar->setObjectName(name);
  // Ties the bar to its record in the saved layout and to the command that shows or hides it.
  bar->setProperty("bandId", id);
  bar->setAllowedAreas(Qt::TopToolBarArea);
  bar->setFloatable(false);
  bar->setIconSize(QSize(16, 16));
  bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  for (unsigned button : buttons) {
    if (button == 0) {
      bar->addSeparator();
      continue;
    }
    QAction* a = Action(button);
    bar->addAction(a);
    // Buttons of held commands are watched, so that eventFilter can note the click's source before
    // the command runs. The button exists only after addAction.
    if (auto it = commands_.find(button); it != commands_.end() && it->second.held)
      if (QWidget* w = bar->widgetForAction(a)) w->installEventFilter(this);
  }
  addToolBar(Qt::TopToolBarArea, bar);
  return bar;
}

void CMainFrame::CreateStatusBar() {
  status_ = new CMainStatusBar(this);
  setStatusBar(status_);
  // Going through OnCommand keeps the table's rules: a double-click on the position pane does
  // nothing while Go to Time is disabled.
  status_->onPaneDoubleClick = [this](unsigned pane) {
    if (pane == cmd_id::PaneWatermark) OnCommand(cmd_id::ToggleWatermark);
    else if (pane == cmd_id::PanePosition) OnCommand(cmd_id::GoToTime);
  };
  status_->onShowConsole = [this] {
    // Shown (and raised), never hidden: the note asks for the console.
    auto console = view_->GetControl().Service<pavonix::IConsole>(pavonix::iid::Console);
    bool visible = false;
    // The command toggles the console, so it is run only when the console reports itself hidden.
    if (console && pavonix::hr::Succeeded(console->IsVisible(&visible)) && !visible) OnCommand(cmd_id::Console);
    if (console) {
      void* p = nullptr;
      if (pavonix::hr::Succeeded(console->QueryInterface(pavonix::iid::Window, &p)) && p) {
        auto window = pavonix::ComPtr<pavonix::IWindow>::Attach(static_cast<pavonix::IWindow*>(p));
        QWidget* w = nullptr;
        if (pavonix::hr::Succeeded(window->GetWindow(&w)) && w) {
          w->raise();
          w->activateWindow();
        }
      }
    }
  };
}

QAction* CMainFrame::Action(unsigned id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

QToolButton* CMainFrame::ToolButton(unsigned id) const {
  QAction* a = Action(id);
  if (!a) return nullptr;
  // The null test covers calls made before Create has built the bars. A command on both bars gives
  // the standard bar's button.
  for (QToolBar* bar : {standardBar_, navigationBar_})
    if (bar)
      if (auto* b = qobject_cast<QToolButton*>(bar->widgetForAction(a))) return b;
  return nullptr;
}

QToolBar* CMainFrame::ToolBarById(unsigned id) const {
  if (id == cmd_id::ToggleToolbar) return standardBar_;
  if (id == cmd_id::ToggleNavigationBar) return navigationBar_;
  return nullptr;
}

// Qt calls this for a right click on the bars, and the caller takes over the menu. It is made anew
// each time, so its marks are current. isVisibleTo tells whether a bar is switched on even while
// the frame itself is hidden, where isVisible would say no.
QMenu* CMainFrame::createPopupMenu() {
  // The bars' context menu: one item a toolbar, then the lock.
  auto* menu = new QMenu(this);
  for (QToolBar* bar : {standardBar_, navigationBar_}) {
    QAction* a = menu->addAction(bar->windowTitle());
    a->setCheckable(true);
    a->setChecked(bar->isVisibleTo(this));
    const unsigned id = bar->property("bandId").toUInt();
    a->setData(id);
    connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
  }
  menu->addSeparator();
  QAction* lock = menu->addAction(Res(IDS_LOCK_TOOLBARS));
  lock->setCheckable(true);
  lock->setChecked(locked_);
  lock->setData(cmd_id::LockToolbars);
  connect(lock, &QAction::triggered, this, [this] { OnCommand(cmd_id::LockToolbars); });
  return menu;
}

// --- commands --------------------------------------------------------------------------------

void CMainFrame::CreateCommandTable() {
  // The rules read the document, which outlives the table.
  const auto doc = [this]() -> CReelwrightDoc& { return *doc_; };
  const auto scene = [this] { return doc_->GetSceneKind() != CReelwrightDoc::NoScene; };
  // For commands that have a query of their own but get their run later: a query replaces the
  // default rule in QueryCommand, so it has to ask for the handler itself.
  const auto handled = [this](unsigned id) { return HasCommandHandler(id); };
  const auto enabled = [](bool on, bool checked = false) {
    CommandUi ui;
    ui.enabled = on;
    ui.checked = checked;
    return ui;
  };
  const auto toggleBar = [this](unsigned id) {
    return Command{[this, id] {
                     QToolBar* bar = ToolBarById(id);
                     // Asks whether the bar would show in a visible frame, so the toggle also
                     // works while the frame is hidden.
                     bar->setVisible(!bar->isVisibleTo(this));
                   },
                   [this, id] {
                     CommandUi ui;
                     ui.enabled = true;
                     ui.checked = ToolBarById(id) && ToolBarById(id)->isVisibleTo(this);
                     return ui;
                   }};
  };
  // Commands whose dialogs live elsewhere (Options, Go to Time, Open URL, About, Help…)
  // get their run through SetCommandHandler; those without a rule here are enabled
  // once they have one.
  commands_ = {
      // File
      {cmd_id::New, {nullptr, [=] { return enabled(false); }}},
      {cmd_id::Open, {[this] { OnOpen(); }, [=] { return enabled(true); }, true}},
      {cmd_id::OpenUrl, {nullptr, nullptr, true}},
      {cmd_id::Import, {nullptr, nullptr, true}},
      {cmd_id::ExportImage,
       {[=] { doc().OnExportImage(); }, [=] { return enabled(doc().CanExportImage()); }, true}},
      {cmd_id::EditWithTessellor,
       {[=] { doc().OnEditWithEditor(); }, [=] { return enabled(doc().CanEditWithEditor()); }}},
      {cmd_id::Exit, {[this] { close(); }, [=] { return enabled(true); }}},
      // View
      {cmd_id::ToggleToolbar, toggleBar(cmd_id::ToggleToolbar)},
      {cmd_id::ToggleNavigationBar, toggleBar(cmd_id::ToggleNavigationBar)},
      {cmd_id::ToggleStatusBar,
       {[this] { status_->setVisible(!status_->isVisibleTo(this)); },
        [=, this] { return enabled(true, status_ && status_->isVisibleTo(this)); }}},
      {cmd_id::LockToolbars, {[this] { SetLock(!locked_); }, [=, this] { return enabled(true, locked_); }}},
      {cmd_id::Watermark,
       {nullptr,
        [=, this] {
          return enabled(handled(cmd_id::Watermark) && scene(), view_ && view_->WatermarkPreview());
        }}},
      // The watermark pane's double-click: no menu item or button shows it.
      {cmd_id::ToggleWatermark, {[=] { doc().OnToggleWatermark(); }, [=] { return enabled(true); }}},
      // Control
      {cmd_id::Play,
       {[=] {
          // Only a plain play already under way is left alone; from a standstill or from Play All
          // this calls StartPlay(false).
          if (!(doc().IsPlaying() && !doc().IsPlayAll())) doc().StartPlay(false);
        },
        [=] { return enabled(scene(), doc().IsPlaying() && !doc().IsPlayAll()); }, true}},
      {cmd_id::PlayAll,
       {[=] {
          if (!doc().IsPlayAll()) doc().StartPlay(true);
        },
        [=] { return enabled(scene(), doc().IsPlayAll()); }, true}},
      {cmd_id::Pause,
       {[=] { doc().SetPaused(!doc().IsPaused()); },
        [=] { return enabled(doc().IsPlaying(), doc().IsPauseMarked()); }}},
      {cmd_id::Stop, {[=] { doc().Stop(); }, [=] { return enabled(doc().IsPlaying()); }}},
      {cmd_id::Record,
       {[=] { doc().ToggleRecord(); }, [=] { return enabled(doc().CanRecord(), doc().IsRecording()); },
        true}},
      {cmd_id::Reset, {[=] { doc().Reset(); }, [=] { return enabled(doc().CanReset()); }}},
      {cmd_id::GoToTime,
       {nullptr, [=] { return enabled(handled(cmd_id::GoToTime) && doc().CanGoToTime()); }}},
  };
}

void CMainFrame::SetCommandHandler(unsigned id, std::function<void()> handler) {
  // Replaces only the run; the query and the held flag set by CreateCommandTable stay. An id
  // without an entry gets one here and, having no query, is enabled by its handler. An empty
  // handler disables such a command again.
  commands_[id].run = std::move(handler);
  UpdateCommandStates();
}

bool CMainFrame::HasCommandHandler(unsigned id) const {
  auto it = commands_.find(id);
  return it != commands_.end() && it->second.run;
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  // A release on a held command's button (or Space on it) is what clicks it: note the
  // command so that its handler holds the button down.
  if (auto* button = qobject_cast<QToolButton*>(watched)) {
    // The filter sees the event before the button does, so heldSource_ is set when the click
    // reaches OnCommand. A left release outside the button is no click and sets nothing. The event
    // is always passed on.
    bool clicks = false;
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* e = static_cast<QMouseEvent*>(event);
      clicks = e->button() == Qt::LeftButton && button->rect().contains(e->position().toPoint());
    } else if (event->type() == QEvent::KeyRelease) {
      clicks = static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space;
    }
    if (clicks && button->defaultAction()) {
      heldSource_ = button->defaultAction()->data().toUInt();
      // Forgets the note when no command came of the click, so that a later start from the menu
      // doesn't press the button.
      QTimer::singleShot(0, this, [this] { heldSource_ = 0; });
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::RunHeld(unsigned id, const std::function<void()>& body) {
  // Started from a menu or by a key, the command finds no matching source and runs without a
  // button. QPointer covers a button destroyed while the body runs.
  QPointer<QToolButton> button = heldSource_ == id ? ToolButton(id) : nullptr;
  // Cleared before the body, so a command started from inside it doesn't take the same click as
  // its own.
  heldSource_ = 0;
  if (button) button->setDown(true);
  body();
  if (button) button->setDown(false);
}

bool CMainFrame::PromptSceneFileName(QWidget* parent, std::string& name) {
  // The template's first extension is the default one.
  CFileDialogEx dialog(true, "wrl", QString::fromStdString(name),
                       CFileDialogEx::OFN_HIDEREADONLY | CFileDialogEx::OFN_FILEMUSTEXIST, SceneFilter(), 1, parent);
  dialog.setWindowTitle(Res(IDS_OPEN_TITLE));
  // `name` is both the suggestion going in and the path coming out; on Cancel it keeps its value.
  if (dialog.DoModal() != CFileDialogEx::IDOK) return false;
  name = dialog.GetPathName().toStdString();
  return !name.empty();
}

void CMainFrame::OnOpen() {
  std::string name;
  if (PromptSceneFileName(this, name)) OpenScene(name);
}

void CMainFrame::UpdateRecentMenu() {
  // An item may be the one whose click runs this: it goes once that click is over.
  for (QAction* a : recentActions_) {
    if (recentMenu_) recentMenu_->removeAction(a);
    a->deleteLater();
  }
  recentActions_.clear();
  if (!recentMenu_) return;
  const std::vector<QString> texts = recent_.MenuTexts();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The ids run on from RecentFirst in list order: the third entry has RecentFirst + 2. The
    // click itself opens by index, which stays right because the items are rebuilt whenever the
    // list changes.
    const unsigned id = cmd_id::RecentFirst + static_cast<unsigned>(i);
    auto* a = new QAction(texts[i], recentMenu_);
    a->setData(id);
    a->setStatusTip(Res(IDS_RECENT_FILE_PROMPT));
    const int index = static_cast<int>(i);
    connect(a, &QAction::triggered, this, [this, index] { OpenRecent(index); });
    recentMenu_->insertAction(recentBefore_, a);
    recentActions_.push_back(a);
  }
}

bool CMainFrame::OpenRecent(int index) {
  // An index outside the list changes nothing. A name that can't be opened leaves the list at
  // once; after a successful start the index is kept, because loading can still fail later and
  // OnSceneLoadFailed reads it then.
  if (index < 0 || index >= recent_.Count()) return false;
  const std::string name = recent_.Entry(index);
  if (doc_->OnOpenDocument(name)) {
    recentIndex_ = index;
    UpdateCommandStates();
    return true;
  }
  recentIndex_ = -1;
  recent_.Remove(index);
  recent_.WriteList();
  UpdateRecentMenu();
  UpdateCommandStates();
  return false;
}

void CMainFrame::OnSceneLoadFailed(const std::string& name) {
  // A scene opened from the recent list is removed by its index, another one by its name. With
  // neither known the list isn't touched or written.
  if (recentIndex_ >= 0 && recent_.Count() > 0) {
    recent_.Remove(recentIndex_);
    recentIndex_ = -1;
  } else if (!name.empty()) {
    recent_.RemoveName(name);
  } else {
    return;
  }
  recent_.WriteList();
  UpdateRecentMenu();
}

bool CMainFrame::OpenScene(const std::string& scene) {
  // The scene doesn't come from the recent list, so a later load failure has to go by name.
  recentIndex_ = -1;
  // A "file:" address names a local file, which opens (and is listed) by its path.
  std::string name = scene;
  if (QString::fromStdString(name).startsWith("file:", Qt::CaseInsensitive))
    if (const QUrl url(QString::fromStdString(name)); url.isLocalFile() && !url.toLocalFile().isEmpty())
      name = url.toLocalFile().toStdString();
  // The scene's own errors are those the console takes from here on.
  consoleMark_ = 0;
  if (view_->GetControl().IsCreated())
    if (auto console = view_->GetControl().Service<pavonix::IConsole>(pavonix::iid::Console)) {
      std::string text;
      console->GetText(&text);
      // With 340 characters already in the console, UpdateSceneErrors counts from character 340 on
      // and leaves out the messages of earlier scenes.
      consoleMark_ = text.size();
    }
  const bool ok = doc_->OnOpenDocument(name);
  if (!ok) {
    // A name that cannot even be read leaves the current scene as it was.
    AppUI().MessageBox(LoadResString(61697), UserInterface::Icon::Exclamation, UserInterface::Buttons::Ok);
  }
  UpdateCommandStates();
  return ok;
}

void CMainFrame::OnCommand(unsigned id) {
  if (CReelwrightView::IsViewCommand(id)) {
    view_->OnCommand(id);
    UpdateCommandStates();
    return;
  }
  auto it = commands_.find(id);
  // The query is asked again here because pane double-clicks and other direct calls don't pass
  // through a disabled action, and the state may have changed since the last update.
  if (it == commands_.end() || !it->second.run || !QueryCommand(id).enabled) {
    UpdateCommandStates();  // puts back a check mark the click changed
    return;
  }
  // The held command gets its button pressed for as long as it runs, which for a dialog means
  // until the dialog closes.
  const Command command = it->second;  // what runs may replace the entry
  if (command.held) RunHeld(id, command.run);
  else command.run();
  UpdateCommandStates();
}

CommandUi CMainFrame::QueryCommand(unsigned id) {
  // The order decides: view commands are answered by the view, then an entry's own query counts,
  // and only without one is a command enabled by having a run. Unknown ids get a default
  // CommandUi.
  if (CReelwrightView::IsViewCommand(id)) return view_ ? view_->UpdateCommand(id) : CommandUi{};
  auto it = commands_.find(id);
  if (it == commands_.end()) return {};
  if (it->second.query) return it->second.query();
  CommandUi ui;
  ui.enabled = it->second.run != nullptr;
  return ui;
}

void CMainFrame::UpdateCommandStates() {
  // updating_ stops a nested call when a query or a changed action leads back here. The null tests
  // allow calls before Create has finished, as from SetCommandHandler.
  if (updating_ || !doc_ || !view_ || !status_) return;
  updating_ = true;
  for (const auto& [id, action] : actions_) {
    const CommandUi ui = QueryCommand(id);
    if (action->isEnabled() != ui.enabled) action->setEnabled(ui.enabled);
    // Setting the mark from code emits toggled but not triggered, so it doesn't run the command.
    if (action->isCheckable() && action->isChecked() != ui.checked) action->setChecked(ui.checked);
  }
  UpdatePanes();
  UpdateSceneErrors();
  UpdateRecordTip();
  const QString title = TitleText();
  if (windowTitle() != title) setWindowTitle(title);
  updating_ = false;
  // Whatever changed the states may also have given the document or the loader work, and the idle
  // timer stops itself when there is none.
  WakeIdle();
}

void CMainFrame::UpdatePanes() {
  const CReelwrightDoc& doc = *doc_;
  status_->SetPaneEnabled(cmd_id::PaneDuration, doc.IsRecording());
  status_->SetPaneEnabled(cmd_id::PanePosition, doc.GetSceneKind() != CReelwrightDoc::NoScene);
  status_->SetPaneEnabled(cmd_id::PaneWatermark, doc.IsWatermarkPaneEnabled());
  status_->SetPaneEnabled(cmd_id::PaneLoad, doc.IsDownloading());
  // A movie just finished: the status bar says where it went.
  const bool movieOpen = doc.IsMovieOpen();
  // movieWasOpen_ holds the answer of the previous call, so the note is set once at each change:
  // the file name when a movie closes, nothing when recording failed or a new movie opens. OnIdle
  // calls this too, which catches a movie that ends by itself.
  if (movieWasOpen_ && !movieOpen)
    status_->SetMovieNote(doc.RecordingFailed() ? QString() : QString::fromStdString(doc.LastMovieFile()));
  else if (movieOpen && !movieWasOpen_)
    status_->SetMovieNote(QString());
  movieWasOpen_ = movieOpen;
}

int CountConsoleErrors(std::string_view text) {
  // One "url:line:column: severity: text" line a message; the first severity word of
  // a line is its severity.
  int errors = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    std::size_t first = std::string_view::npos;
    bool error = false;
    for (std::string_view word : {": error: ", ": warning: ", ": info: "}) {
      const std::size_t at = line.find(word);
      // In "a.wrl:3:7: warning: bad: error: x" the warning is found at 9 and the error at 23, so
      // the line is a warning and isn't counted. A word not found gives npos, which is never below
      // `first`.
      if (at < first) {
        first = at;
        error = word == ": error: ";
      }
    }
    if (error) ++errors;
    // The last line counts without a line break too; after a final line break the rest is empty
    // and the loop ends.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return errors;
}

void CMainFrame::UpdateRecordTip() {
  // Record is off with a scene but no writer: the chosen format can't be used here.
  QAction* record = Action(cmd_id::Record);
  if (!record) return;
  const CommandText text = CommandTexts(cmd_id::Record);
  QString tip = text.toolTip.isEmpty() ? QString(text.menu).remove('&') : text.toolTip;
  QString prompt = text.prompt;
  const FormatIndex format = static_cast<FormatIndex>(doc_->Settings().Format);
  if (doc_->GetSceneKind() != CReelwrightDoc::NoScene && !doc_->CanRecord() && !doc_->IsMovieOpen()) {
    // The index comes from the settings; one past the known formats has no name, so the text shows
    // its number.
    const std::string name = format < FORMAT_COUNT ? GetFormatName(format) : std::to_string(format);
    tip = prompt = QString::fromStdString(FormatResString(IDS_MSG_FORMAT_NOT_AVAILABLE, name.c_str()));
  }
  if (record->toolTip() != tip) record->setToolTip(tip);
  if (record->statusTip() != prompt) record->setStatusTip(prompt);
  // Until something imports screen saver scenes, the command says why it is off.
  if (QAction* import = Action(cmd_id::Import)) {
    const CommandText importText = CommandTexts(cmd_id::Import);
    const QString importTip = HasCommandHandler(cmd_id::Import) ? importText.prompt : Res(IDS_MSG_IMPORT_LATER);
    if (import->statusTip() != importTip) {
      import->setStatusTip(importTip);
      import->setToolTip(importTip);
    }
  }
}

void CMainFrame::ReportDownloadProblem(const std::string& url, const std::string& message) {
  // A download can fail before the control exists; the report is then dropped, as it is when the
  // control offers no console or log.
  if (!view_ || !view_->GetControl().IsCreated()) return;
  auto console = view_->GetControl().Service<pavonix::IConsole>(pavonix::iid::Console);
  if (!console) return;
  void* p = nullptr;
  if (pavonix::hr::Failed(console->QueryInterface(pavonix::iid::ConsoleLog, &p)) || !p) return;
  auto log = pavonix::ComPtr<pavonix::IConsoleLog>::Attach(static_cast<pavonix::IConsoleLog*>(p));
  log->AddMessage(url.c_str(), false, message.c_str());
}

void CMainFrame::UpdateSceneErrors() {
  // The errors the console took since the scene began to load.
  std::string text;
  if (view_->GetControl().IsCreated())
    if (auto console = view_->GetControl().Service<pavonix::IConsole>(pavonix::iid::Console)) console->GetText(&text);
  // The console holds less text than when the scene was opened, so it was emptied since: with a
  // mark of 340 and 25 characters, counting starts at 0. substr would throw for a start past the
  // end.
  if (consoleMark_ > text.size()) consoleMark_ = 0;
  const bool scene = doc_->GetSceneKind() != CReelwrightDoc::NoScene;
  status_->SetSceneErrors(scene ? CountConsoleErrors(std::string_view(text).substr(consoleMark_)) : 0);
}

QString CMainFrame::TitleText() const {
  const QString scene = doc_->GetSceneKind() == CReelwrightDoc::NoScene ? Res(IDS_SCENE_NOT_LOADED)
                                                                        : QString::fromStdString(doc_->Title());
  return scene + " - " + Res(IDS_APP_TITLE);
}

// --- idle pump ---------------------------------------------------------------------------------

void CMainFrame::WakeIdle() {
  if (!idle_.isActive()) idle_.start();
}

void CMainFrame::OnIdle() {
  int busy = 0;
  // Asked before the delivery, so the turn that delivers the last download is followed by one more
  // in which the document can take up the result. One delivery a turn lets input through in
  // between.
  const bool downloads = loader_ && loader_->IsBusy(&busy) == pavonix::hr::S_OK;
  if (loader_) loader_->DeliverOne();
  doc_->OnIdleTick();
  UpdatePanes();
  if (!downloads && !doc_->NeedsIdle()) idle_.stop();
}

// --- bars: lock and layout ---------------------------------------------------------------------

void CMainFrame::SetLock(bool locked) {
  // The flag alone isn't enough: a new toolbar is movable whatever locked_ says, so the call
  // returns early only when the bar agrees as well.
  if (locked == locked_ && standardBar_->isMovable() == !locked) return;
  locked_ = locked;
  for (QToolBar* bar : {standardBar_, navigationBar_}) bar->setMovable(!locked);
  UpdateCommandStates();
}

BarLayout CMainFrame::CurrentLayout() const {
  BarLayout layout;
  layout.locked = locked_;
  const std::uint32_t gripper = locked_ ? kBandNoGripper : kBandGripperAlways;
  // The menu bar is written as the first band, but ApplyLayout skips it, since ToolBarById knows
  // only the two toolbars.
  layout.bands.push_back({cmd_id::MenuBar, static_cast<std::uint32_t>(menuBar()->width()),
                          kBandBreak | kBandUseChevron | kBandNoGripper});
  std::vector<QToolBar*> bars = {standardBar_, navigationBar_};
  // The rows from the top, each from the left.
  std::stable_sort(bars.begin(), bars.end(), [](QToolBar* a, QToolBar* b) {
    const QPoint pa = a->geometry().topLeft(), pb = b->geometry().topLeft();
    // Bars at (0, 50) and (300, 24) come out with the second first, as its row is higher; in one
    // row the smaller x leads. Equal places keep the standard bar first.
    return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
  });
  for (std::size_t i = 0; i < bars.size(); ++i) {
    QToolBar* bar = bars[i];
    std::uint32_t style = kBandUseChevron | gripper;
    // The topmost bar starts a row by definition, though Qt reports no break before it.
    if (i == 0 || toolBarBreak(bar)) style |= kBandBreak;
    if (!bar->isVisibleTo(this)) style |= kBandHidden;
    layout.bands.push_back(
        {bar->property("bandId").toUInt(), static_cast<std::uint32_t>(bar->width()), style});
  }
  return layout;
}

void CMainFrame::ApplyLayout(const BarLayout& layout) {
  std::vector<QToolBar*> order;
  std::vector<bool> breaks, hidden;
  for (const BandLayout& band : layout.bands) {
    QToolBar* bar = ToolBarById(band.id);
    // Unknown bands and a second record for the same bar are skipped, so each toolbar is in
    // `order` at most once.
    if (!bar || std::find(order.begin(), order.end(), bar) != order.end()) continue;
    order.push_back(bar);
    breaks.push_back((band.style & kBandBreak) != 0);
    hidden.push_back((band.style & kBandHidden) != 0);
  }
  if (!order.empty()) {
    for (QToolBar* bar : {standardBar_, navigationBar_}) {
      if (std::find(order.begin(), order.end(), bar) != order.end()) continue;
      order.push_back(bar);  // a band the value does not name keeps a row of its own
      breaks.push_back(true);
      // Read before the removal below, because removeToolBar hides the bar.
      hidden.push_back(!bar->isVisibleTo(this));
    }
    // All bars are taken out before the first goes back: addToolBar puts a bar at the end of the
    // area, so the order of adding becomes the order on screen.
    for (QToolBar* bar : order) {
      if (toolBarBreak(bar)) removeToolBarBreak(bar);
      removeToolBar(bar);
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
      // The first bar needs no break before it, whatever its record says.
      if (i > 0 && breaks[i]) addToolBarBreak(Qt::TopToolBarArea);
      addToolBar(Qt::TopToolBarArea, order[i]);
      order[i]->setVisible(!hidden[i]);
    }
  }
  // Also done when the layout names no toolbar, so the lock is applied in any case.
  SetLock(layout.locked);
}

void CMainFrame::SaveLayout() {
  RegKey app(registry::HKEY_CURRENT_USER, IDS_APP_KEY_PATH, true);
  if (app.IsNull()) return;
  const BarLayout layout = CurrentLayout();
  if (layout.bands.empty()) {
    app.DeleteValue(kLayoutValue);
    return;
  }
  const std::vector<std::uint8_t> bytes = EncodeBarLayout(layout);
  app.SetBinary(kLayoutValue, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

void CMainFrame::LoadLayout() {
  RegKey app(registry::HKEY_CURRENT_USER, IDS_APP_KEY_PATH, false);
  if (app.IsNull()) return;
  registry::DWORD type = 0, size = 0;
  // The first query passes no buffer and only asks for the size. A value shorter than 20 bytes, or
  // one that can't be decoded, leaves the bars as Create arranged them.
  if (registry::RegQueryValueEx(app.Handle(), kLayoutValue, nullptr, &type, nullptr, &size) !=
          registry::ERROR_SUCCESS ||
      size < 20)
    return;
  std::vector<std::uint8_t> bytes(size);
  if (!app.GetBinary(kLayoutValue, bytes.data(), size)) return;
  if (auto layout = DecodeBarLayout(bytes.data(), bytes.size())) ApplyLayout(*layout);
}

// --- window position -------------------------------------------------------------------------

void CMainFrame::SaveWindowPos() {
  if (isMinimized()) return;  // the last position stays
  RegKey app(registry::HKEY_CURRENT_USER, IDS_APP_KEY_PATH, true);
  if (app.IsNull()) return;
  const bool restored = !(isMaximized() || isFullScreen());
  // For a maximized or full-screen window the size it would return to is stored, not the size it
  // has now.
  const QRect normal = restored ? geometry() : normalGeometry();
  QPoint origin(0, 0);
  if (QScreen* s = screen()) origin = s->availableGeometry().topLeft();
  WindowPos pos;
  pos.showState = isMaximized() ? kShowMaximized : kShowNormal;
  // Stored relative to the screen's usable area. With its corner at (0, 25), a window of 800 by
  // 600 at (100, 125) gives left 100, top 100, right 900, bottom 700. Right and bottom lie just
  // past the window, unlike QRect::right(), which is one less.
  pos.left = normal.left() - origin.x();
  pos.top = normal.top() - origin.y();
  pos.right = normal.left() + normal.width() - origin.x();
  pos.bottom = normal.top() + normal.height() - origin.y();
  app.SetString(kWindowPosValue, FormatWindowPos(pos));
}

void CMainFrame::FitFirstWindow() {
  // Room for the whole frame and the bars around it, but no more than the screen has.
  if (QLayout* l = layout()) l->activate();
  const int border = 2 * view_->frameWidth();
  const QSize frame = view_->FrameSize() + QSize(border, border);
  // The window's hint less the view's is what the bars need. With a hint of 256 x 292, a view hint
  // of 256 x 192 and a frame of 640 x 480 plus a border of 1 on each side, this gives 642 x 582.
  QSize wanted = sizeHint() - view_->sizeHint() + frame;
  wanted = wanted.expandedTo(QSize(frame.width(), 0)).expandedTo(minimumSizeHint());
  if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
    // The window manager's frame around the window takes some of the screen too.
    const QSize room = s->availableGeometry().size() - QSize(16, 40);
    // Applied last, so the screen's limit wins over the wanted size: 1024 x 768 usable leaves at
    // most 1008 x 728.
    wanted = wanted.boundedTo(room);
  }
  resize(wanted);
}

void CMainFrame::RestoreWindowPos() {
  RegKey app(registry::HKEY_CURRENT_USER, IDS_APP_KEY_PATH, false);
  std::string text;
  // No key, no value and a text that can't be parsed all end in nullopt, and the window gets its
  // first size instead.
  const auto pos = !app.IsNull() && app.GetString(kWindowPosValue, text) ? ParseWindowPos(text) : std::nullopt;
  if (!pos) return FitFirstWindow();
  QPoint origin(0, 0);
  QSize screenSize(1 << 16, 1 << 16);
  if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
    // The same corner that SaveWindowPos subtracted, so a window keeps its place in the usable
    // area even when that area has moved.
    origin = s->availableGeometry().topLeft();
    screenSize = s->geometry().size();
  }
  // The stored show state is read but not applied.
  setGeometry(RestoredRect(*pos, origin, screenSize));
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  bool confirmed = false;
  if (doc_->IsMovieOpen()) {
    // Asked once: Cancel keeps the window and the recording.
    if (AppUI().MessageBox(LoadResString(kStopRecordingQuestion), UserInterface::Icon::Question,
                           UserInterface::Buttons::OkCancel) != UserInterface::Answer::Ok) {
      event->ignore();
      return;
    }
    confirmed = true;
  }
  // The document may still refuse; it is told whether the user has already agreed to end the
  // recording.
  if (!doc_->CanCloseFrame(confirmed)) {
    event->ignore();
    return;
  }
  // Reached only after both checks, so a refused close writes nothing. Position and layout are
  // taken before the document closes, while the window is still as the user left it.
  SaveWindowPos();
  SaveLayout();
  doc_->OnCloseDocument();
  doc_->SaveSettingsAndFormats();
  // Comes after the document's calls, since these can wake the timer through UpdateCommandStates.
  idle_.stop();
  event->accept();
}

// --- drops -------------------------------------------------------------------------------------

bool CMainFrame::TakesDrop(const QMimeData* mime) const {
  // While a modal dialog is open no drop is taken, since the scene would change underneath it.
  if (!mime || QApplication::activeModalWidget()) return false;
  return !SceneNamesFromMimeData(*mime).empty();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
  if (TakesDrop(event->mimeData())) event->acceptProposedAction();
  else event->ignore();
}

void CMainFrame::dragMoveEvent(QDragMoveEvent* event) {
  if (TakesDrop(event->mimeData())) event->acceptProposedAction();
  else event->ignore();
}

void CMainFrame::dropEvent(QDropEvent* event) {
  // Does the test of TakesDrop again in its own steps, because the names themselves are needed
  // here and a dialog may have opened since the drag came in.
  if (!event->mimeData() || QApplication::activeModalWidget()) {
    event->ignore();
    return;
  }
  const std::vector<std::string> names = SceneNamesFromMimeData(*event->mimeData());
  if (names.empty()) {
    event->ignore();
    return;
  }
  // Answers the drag's source before the scene is opened, which can take time or show a message
  // box.
  event->acceptProposedAction();
  // One document: the first scene dropped is the one opened.
  OpenScene(names.front());
}

// --- DocumentHost --------------------------------------------------------------------------

void CMainFrame::SetIdleMessage(unsigned stringId) { status_->SetIdleMessage(Res(stringId)); }
// Needs the status bar and so may be called only after CreateStatusBar, as does SetProgress.
void CMainFrame::ShowProgress(bool show) { status_->ShowProgress(show); }
void CMainFrame::SetProgress(int percent) { status_->SetProgress(percent); }
void CMainFrame::SetTimePane(unsigned paneId, double seconds) {
  // Tested because the document exists from the constructor on, before there is a status bar.
  if (status_) status_->SetTimePane(paneId, seconds);
}
void CMainFrame::SetLoadAnimation(unsigned bitmapId, int frameWidth) {
  if (status_) status_->SetLoadAnimation(bitmapId, frameWidth);
}

void CMainFrame::CheckToolbarButton(unsigned commandId, bool checked) {
  // The mark lasts until the next UpdateCommandStates, which sets it to the query's answer.
  if (QAction* a = Action(commandId); a && a->isCheckable()) a->setChecked(checked);
}

void CMainFrame::RefreshViews() {
  if (!view_) return;
  view_->LayoutControl();
  view_->SyncConsoleState(true);
}

void CMainFrame::RefreshWatermark() {
  // update() only schedules the repaint. The callback that follows lets the placement window, when
  // one is installed, redraw itself along with the view.
  if (view_) view_->update();
  if (onRefreshWatermark) onRefreshWatermark();
  UpdateCommandStates();
}

void CMainFrame::AddToRecentFiles(const std::string& name) {
  recent_.Add(name);
  // Written at once rather than at closing, so the entry is kept however the program ends.
  recent_.WriteList();
  UpdateRecentMenu();
}

void CMainFrame::OpenWithShell(const std::string& path) {
  // The finished movie (or image folder) opens in the desktop's program for it.
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)))) return;
  // Nothing here plays it: say so, and where the movie is.
  AppUI().MessageBox(FormatResString(IDS_MSG_NO_MOVIE_PLAYER, path.c_str()), UserInterface::Icon::Exclamation,
                     UserInterface::Buttons::Ok);
}

void CMainFrame::SetWaitCursor(bool on) {
  // Override cursors form a stack, so each call with true needs one with false after it.
  if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
  else QApplication::restoreOverrideCursor();
}

// Uses repaint(), which draws before it returns; update() would wait for the event loop.
void CMainFrame::RepaintNow() {
  // What a closed dialog uncovered is drawn before the frame is taken.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) w->repaint();
}

// The close waits for the next event loop pass, so a document that asks for it has returned from
// its own code before closeEvent closes it.
void CMainFrame::PostClose() { QTimer::singleShot(0, this, [this] { close(); }); }

bool CMainFrame::AskReload(const std::string& text) {
  // Only Yes counts as consent; closing the box in another way leaves the scene as it is.
  return AppUI().MessageBox(text, UserInterface::Icon::Question, UserInterface::Buttons::YesNo) ==
         UserInterface::Answer::Yes;
}
