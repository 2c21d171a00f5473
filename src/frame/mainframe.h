// CMainFrame: the program's single top-level window. It carries the menu bar, the
// "Standard Buttons" and "Navigation Bar" toolbars and the status bar, hosts the 3D
// view, remembers its position ("WindowPos") and the bars' arrangement ("Layout") in
// the application key, and is the document's host: the document reports to it
// (indicators, toolbar checks, command states) through DocumentHost.
//
// Commands: one QAction per command id, the id in the action's data. Their enable and
// check states come from one update pass (UpdateCommandStates) that the document runs
// after every state change and the window runs after every command.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/doc/reelwrightdoc.h"
#include "frame/persistence.h"
#include "frame/recentfiles.h"
#include "view/desktop/reelwrightview.h"

class CMainStatusBar;
class QMenu;
class QMimeData;
class QToolBar;
class QToolButton;

// The error messages among the console's lines ("url:line:column: error: text").
int CountConsoleErrors(std::string_view text);

class CMainFrame : public QMainWindow, public DocumentHost {
  Q_OBJECT

 public:
  explicit CMainFrame(QWidget* parent = nullptr);
  ~CMainFrame() override;

  // Builds the document, the view with the control, the bars and the status bar, then
  // restores "WindowPos" and "Layout". The loader (may be null) serves every URL the
  // control fetches. False with a reason when the control can't be made.
  bool Create(pavonix::IResourceLoader* loader, std::string* error = nullptr);

  CReelwrightDoc& Document() { return *doc_; }
  CReelwrightView* View() const { return view_; }
  CMainStatusBar* StatusBarEx() const { return status_; }
  QToolBar* StandardBar() const { return standardBar_; }
  QToolBar* NavigationBar() const { return navigationBar_; }
  QAction* Action(unsigned id) const;
  // The toolbar button of a command (either toolbar); null when it has none.
  QToolButton* ToolButton(unsigned id) const;
  QMenu* ViewpointsMenu() const { return viewpointsMenu_; }
  QMenu* ViewpointsPopup() const { return viewpointsPopup_; }

  // Runs a command as its menu item or button does.
  void OnCommand(unsigned id);
  // The enable and check state of one command now.
  CommandUi QueryCommand(unsigned id);
  // Commands whose dialogs live elsewhere (Options, Go to Time, Open URL, About, …)
  // are enabled by their rule only once their handler is set.
  void SetCommandHandler(unsigned id, std::function<void()> handler);
  bool HasCommandHandler(unsigned id) const;

  // Opens a scene by name (file, address or built-in scene); a "file:" address opens
  // the local file it names.
  bool OpenScene(const std::string& name);
  // Opens entry i of the recent-file list; an entry that cannot be opened is removed.
  bool OpenRecent(int index);
  CRecentUrlList& RecentFiles() { return recent_; }
  // The program's open-file dialog for scenes (title "Open", the scene types and all
  // files, only existing files); `name` is the start name and, on true, the choice.
  static bool PromptSceneFileName(QWidget* parent, std::string& name);
  // The File menu's recent-file items (ids RecentFirst + i), in order.
  std::vector<QAction*> RecentActions() const { return recentActions_; }

  // The bars' lock: no grippers, no moving.
  void SetLock(bool locked);
  bool IsLocked() const { return locked_; }
  BarLayout CurrentLayout() const;
  void ApplyLayout(const BarLayout& layout);
  void SaveLayout();
  void LoadLayout();
  void SaveWindowPos();
  // The stored place and size; without one, a size that shows the whole frame.
  void RestoreWindowPos();
  void FitFirstWindow();

  // DocumentHost
  void SetIdleMessage(unsigned stringId) override;
  void ShowProgress(bool show) override;
  void SetProgress(int percent) override;
  void SetTimePane(unsigned paneId, double seconds) override;
  void SetLoadAnimation(unsigned bitmapId, int frameWidth) override;
  void CheckToolbarButton(unsigned commandId, bool checked) override;
  void UpdateCommandStates() override;
  void RefreshViews() override;
  void RefreshWatermark() override;
  void AddToRecentFiles(const std::string& name) override;
  void OpenWithShell(const std::string& path) override;
  void PostClose() override;
  void SetWaitCursor(bool on) override;
  void RepaintNow() override;
  bool AskReload(const std::string& text) override;

  // Starts the idle pump (loader turns and the document's idle tick) until nothing
  // needs it any more.
  void WakeIdle();
  // A download the loader refused or could not make: the reason joins the console's
  // lines (the world's own line only says the file could not be loaded).
  void ReportDownloadProblem(const std::string& url, const std::string& message);
  bool IsIdlePumpRunning() const { return idle_.isActive(); }
  // The window title now: "<scene title> - Reelwright", "Scene not loaded" without one.
  QString TitleText() const;
  // Runs after the watermark changed (ToggleWatermark or the settings): the placement
  // window repaints through it.
  std::function<void()> onRefreshWatermark;
  // The bars' context menu: a check item per toolbar, then "Lock the Toolbars".
  QMenu* createPopupMenu() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Drops of scene files, links, shortcuts and addresses; anything else is refused,
  // and so is every drop while a modal dialog runs.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The window's own commands: what each runs and its enable and check rule.
  void CreateCommandTable();
  void CreateActions();
  void CreateMenus();
  QToolBar* CreateToolBar(unsigned id, unsigned titleId, const char* name, const std::vector<unsigned>& buttons);
  void CreateStatusBar();
  // Runs `body` with the command's toolbar button held down when the command came
  // from that button (the modal dialog or load inside shows it pressed).
  void RunHeld(unsigned id, const std::function<void()>& body);
  void OnOpen();
  void OnIdle();
  void UpdatePanes();
  void UpdateSceneErrors();
  void UpdateRecordTip();
  QToolBar* ToolBarById(unsigned id) const;
  void UpdateRecentMenu();
  void OnSceneLoadFailed(const std::string& name);
  bool TakesDrop(const QMimeData* mime) const;

  std::unique_ptr<CReelwrightDoc> doc_;
  CReelwrightView* view_ = nullptr;
  CMainStatusBar* status_ = nullptr;
  QToolBar* standardBar_ = nullptr;
  QToolBar* navigationBar_ = nullptr;
  QMenu* viewpointsMenu_ = nullptr;
  QMenu* viewpointsPopup_ = nullptr;
  std::map<unsigned, QAction*> actions_;
  // The one table of the window's commands (the view's own are the view's): what runs
  // each and its enable and check rule. SetCommandHandler fills in the run of the
  // commands whose dialogs live elsewhere.
  struct Command {
    std::function<void()> run;         // null: nothing runs the command (yet)
    std::function<CommandUi()> query;  // null: enabled while something runs it
    bool held = false;                 // its toolbar button stays down while it runs
  };
  std::map<unsigned, Command> commands_;
  pavonix::IResourceLoader* loader_ = nullptr;
  QTimer idle_;
  bool locked_ = false;
  bool updating_ = false;
  unsigned heldSource_ = 0;
  CRecentUrlList recent_;
  int recentIndex_ = -1;  // the recent entry being opened; -1 for any other open
  QMenu* recentMenu_ = nullptr;
  QAction* recentBefore_ = nullptr;
  bool movieWasOpen_ = false;
  std::size_t consoleMark_ = 0;  // the console's length when the scene began to load
  std::vector<QAction*> recentActions_;  // the command whose toolbar button was just released
};
