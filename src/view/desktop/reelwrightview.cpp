/*
 * Shows a Pavonix scene control inside a scroll area, at the frame size of the document's movie,
 * and turns view commands into calls on that control. Create has to succeed first; it sets the
 * control up, hooks its callbacks and hands it to the document, and the destructor takes it back.
 * OnCommand carries commands out while UpdateCommand tells how their menu items should look, both
 * relying on whether a scene is loaded and whether the watermark preview is on. Scene loads come
 * back through OnSceneChanged, which falls back to the welcome scene on failure. Viewpoints are
 * addressed by their 1-based place in the browser's list.
 */
#include "view/desktop/reelwrightview.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QEvent>
#include <QFont>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWidget>

#include "app/doc/reelwrightdoc.h"
#include <cstring>
#include "resources.h"
#include "stringids.h"
#include "stringtable.h"

using namespace pavonix;

namespace {

// Values of the control's console state property, which SyncConsoleState keeps in step with the
// console window.
constexpr short kConsoleHiddenState = 1;
constexpr short kConsoleShownState = 2;

// Batches property writes: nothing renders until the lock is given back.
class UpdateLock {
 public:
  explicit UpdateLock(const CPavonix& control) : lock_(control.Query<IUpdateLock>(iid::UpdateLock)) {
    // When updates can't be switched off the lock is dropped, so the destructor restores nothing
    // and the writes simply run unbatched. Otherwise old_ keeps the earlier setting, and an inner
    // lock gives back what it found rather than switching updates on under an outer one.
    if (lock_ && hr::Failed(lock_->SetUpdates(0, &old_))) lock_.reset();
  }
  ~UpdateLock() {
    if (lock_) lock_->SetUpdates(old_, nullptr);
  }
  // A copy would give the old setting back twice, the first time too early.
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

 private:
  ComPtr<IUpdateLock> lock_;
  int old_ = 0;
};

// W is offered when it is one of the "|"-separated words (exact comparison).
bool Offered(const std::string& list, const std::string& word) {
  std::size_t start = 0;
  // In "WALK|FLY" the first word spans 0 to 4 and the next search starts at 5. Allowing start to
  // equal the size lets the last word, even an empty one, be compared; the step past it then ends
  // the loop.
  while (start <= list.size()) {
    std::size_t end = list.find('|', start);
    if (end == std::string::npos) end = list.size();
    if (list.compare(start, end - start, word) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  // Some non-blank character exists at this point, so the search from the end can't fail.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The viewpoint's "description" field; empty when it has none or it can't be read.
std::string ViewpointDescription(INode* viewpoint) {
  ComPtr<IFieldCollection> fields;
  if (!viewpoint || hr::Failed(viewpoint->GetFields(fields.put())) || !fields) return std::string();
  ComPtr<IField> field;
  if (hr::Failed(fields->Item("description", field.put())) || !field) return std::string();
  void* p = nullptr;
  if (hr::Failed(field->QueryInterface(iid::StringField, &p)) || !p) return std::string();
  // QueryInterface has already handed out a reference; Attach takes it over without adding
  // another.
  auto text = ComPtr<IStringField>::Attach(static_cast<IStringField*>(p));
  std::string value;
  if (hr::Failed(text->GetValue(&value))) return std::string();
  return value;
}

struct NavigationWord {
  unsigned id;
  bool type;  // NavigationType (else NavigationStyle)
  const char* word;
};

// Types are written in capitals and styles in small letters, and the comparisons are exact, so the
// spelling here has to match the control's own lists.
constexpr NavigationWord kNavigationWords[] = {
    {viewcmd::Walk, true, "WALK"},      {viewcmd::Fly, true, "FLY"},   {viewcmd::Examine, true, "EXAMINE"},
    {viewcmd::Avatar, true, "AVATAR"},  {viewcmd::None, true, "NONE"}, {viewcmd::Plan, false, "plan"},
    {viewcmd::Pan, false, "pan"},       {viewcmd::Turn, false, "turn"}, {viewcmd::Roll, false, "roll"},
};

const NavigationWord* FindNavigationWord(unsigned id) {
  for (const auto& w : kNavigationWords)
    if (w.id == id) return &w;
  return nullptr;
}

}  // namespace

CReelwrightView::CReelwrightView(CReelwrightDoc* doc, QWidget* parent) : QAbstractScrollArea(parent), doc_(doc) {
  setObjectName("ReelwrightView");
  setFrameShape(QFrame::NoFrame);
  // The margin around the frame is the workspace colour, as behind documents.
  viewport()->setBackgroundRole(QPalette::Dark);
  viewport()->setAutoFillBackground(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

// The console is hidden and the update lock given back while the control still exists, hence the
// inner block. The document lets go of the control before it is destroyed, and only if it still
// holds this one rather than another view's.
CReelwrightView::~CReelwrightView() {
  if (control_.IsCreated()) {
    {
      UpdateLock lock(control_);
      control_.SetConsoleState(kConsoleHiddenState);
    }
    if (doc_ && doc_->Control() == &control_) doc_->AttachControl(nullptr);
    control_.Destroy();
  }
}

// When the control can't be created nothing else is set up, and the other methods meet an
// uncreated control. The resource loader and the callbacks are in place before the document
// receives the control, so a scene it loads from then on finds both.
bool CReelwrightView::Create(IResourceLoader* loader, std::string* error) {
  if (!control_.Create(viewport(), error)) return false;
  {
    UpdateLock lock(control_);
    control_.SetQuietErrors(true);
    control_.SetContextMenu(false);
    control_.SetConsoleState(kConsoleHiddenState);
    if (loader) {
      if (auto service = control_.Service<ISceneService>(iid::SceneService)) service->SetResourceLoader(loader);
    }
    if (auto console = control_.Service<IConsole>(iid::Console)) {
      console->SetCaption(LoadResString(IDS_CONSOLE_CAPTION).c_str());
      // The console window carries the program's icon.
      void* p = nullptr;
      if (hr::Succeeded(console->QueryInterface(iid::Window, &p)) && p) {
        auto window = ComPtr<IWindow>::Attach(static_cast<IWindow*>(p));
        QWidget* w = nullptr;
        if (hr::Succeeded(window->GetWindow(&w)) && w && !QApplication::windowIcon().isNull())
          w->setWindowIcon(QApplication::windowIcon());
      }
    }
    // Files dropped on the scene reach the main window's drop handling.
    if (QWidget* w = control_.Window()) w->setAcceptDrops(false);
  }
  // The callbacks capture this view, and their hooks such as onStateChanged are optional, so each
  // is tested before the call.
  control_.onClick = [this] {
    if (doc_) doc_->OnViewClick();
    if (onStateChanged) onStateChanged();
  };
  control_.onSceneChanged = [this](bool loaded) { OnSceneChanged(loaded); };
  control_.onSceneUnloaded = [this] {
    // Unloads the document asks for come after it let the scene go itself; one here
    // is the world replacing itself, which ends a recording with a message.
    if (doc_) doc_->OnWorldReplaced(control_.GetSceneUrl());
    if (onStateChanged) onStateChanged();
  };
  if (doc_) doc_->AttachControl(&control_);
  LayoutControl();
  return true;
}

QSize CReelwrightView::FrameSize() const {
  // Without a document the frame is empty, and PlaceControl gives the control no area.
  if (!doc_) return QSize(0, 0);
  const MovieSettings& s = doc_->Settings();
  return QSize(static_cast<int>(s.Width), static_cast<int>(s.Height));
}

bool CReelwrightView::HasScene() const { return doc_ && doc_->GetSceneKind() != CReelwrightDoc::NoScene; }

QPoint CReelwrightView::ControlOrigin(QSize client, QSize frame, QPoint scroll) {
  // C++ division truncates toward zero, as the rule asks.
  int x = (client.width() - frame.width()) / 2;
  int y = (client.height() - frame.height()) / 2;
  if (x < 0) x = -scroll.x();
  if (y < 0) y = -scroll.y();
  return QPoint(x, y);
}

void CReelwrightView::LayoutControl() {
  const QSize frame = FrameSize();
  const QSize client = viewport()->size();
  // The range is the part of the frame that doesn't fit: 1920 in a viewport of 800 scrolls from 0
  // to 1120, by 80 a step and 800 a page. The lower limit of 1 keeps the steps usable in a tiny
  // viewport.
  horizontalScrollBar()->setRange(0, std::max(0, frame.width() - client.width()));
  horizontalScrollBar()->setPageStep(std::max(1, client.width()));
  horizontalScrollBar()->setSingleStep(std::max(1, client.width() / 10));
  verticalScrollBar()->setRange(0, std::max(0, frame.height() - client.height()));
  verticalScrollBar()->setPageStep(std::max(1, client.height()));
  verticalScrollBar()->setSingleStep(std::max(1, client.height() / 10));
  // Needed even after the bars are set, because a resize can move a centred frame without changing
  // any scroll value.
  PlaceControl();
}

void CReelwrightView::PlaceControl() {
  QWidget* w = control_.Window();
  if (!w) return;
  const QSize frame = FrameSize();
  const QPoint origin = ControlOrigin(viewport()->size(), frame,
                                      QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value()));
  const QRect place(origin, frame);
  // Layout runs often, from resizes and scrolling alike, so the window is touched only when its
  // place really changes.
  if (w->geometry() != place) w->setGeometry(place);
}

void CReelwrightView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  LayoutControl();
}

// The deltas are ignored: the control's place is worked out afresh from the scroll bars' values.
void CReelwrightView::scrollContentsBy(int, int) { PlaceControl(); }

bool CReelwrightView::viewportEvent(QEvent* event) {
  // The scroll bars appearing or going change the viewport alone.
  if (event->type() == QEvent::Resize) LayoutControl();
  return QAbstractScrollArea::viewportEvent(event);
}

// --- scenes --------------------------------------------------------------------------------

void CReelwrightView::OnSceneChanged(bool loaded) {
  // A load counts as good only if the control reports success and its URL is not blank. Anything
  // else brings up the welcome scene first and then reports the failed name.
  const std::string name = Trimmed(control_.GetSceneUrl());
  if (loaded && !name.empty()) {
    if (doc_) doc_->OnSceneLoaded(name);
  } else {
    ShowWelcomeScene();
    if (onSceneLoadFailed) onSceneLoadFailed(name);
  }
  // Any scene change ends the preview, which would otherwise leave the control's window hidden.
  // The separate callback lets the owner follow, since SetWatermarkPreview itself notifies nobody.
  if (watermarkPreview_) {
    SetWatermarkPreview(false);
    if (onWatermarkPreviewOff) onWatermarkPreviewOff();
  }
  if (onStateChanged) onStateChanged();
}

void CReelwrightView::SetWatermarkPreview(bool on) {
  // The flag is set even without a window, as the commands and the viewpoint menu consult it to
  // block navigation.
  watermarkPreview_ = on;
  if (QWidget* w = control_.Window()) {
    w->setVisible(!on);
    if (on) control_.Refresh();
  }
}

bool CReelwrightView::ShowWelcomeScene() {
  if (!control_.IsCreated()) return false;
  auto scene = FindAppResource("VRML", IDR_WELCOME_SCENE);
  // A missing resource or a refused load returns before the document is touched, so its state
  // stays as it was.
  if (scene.empty() || !control_.LoadSceneFromBytes(scene.data(), scene.size())) return false;
  // No scene: the title "Scene not loaded" and no path name.
  if (doc_) doc_->SetWelcomeState();
  // The lock starts after the load, because the headlight and navigation type belong to the scene
  // just loaded.
  UpdateLock lock(control_);
  control_.SetHeadlight(true);
  control_.SetNavigationType("NONE");
  return true;
}

// --- commands ------------------------------------------------------------------------------

bool CReelwrightView::IsViewCommand(unsigned id) {
  if (FindNavigationWord(id)) return true;
  // The base id itself is included, since the placeholder of an empty viewpoint menu carries it.
  // OnCommand and SelectViewpoint take ids strictly above it, so it does nothing there.
  if (id >= viewcmd::ViewpointBase && id <= viewcmd::ViewpointLast) return true;
  switch (id) {
    case viewcmd::ShowHiddenViewpoints:
    case viewcmd::Console:
    case viewcmd::Align:
    case viewcmd::Restore:
    case viewcmd::Headlight:
    case viewcmd::Collider:
    case viewcmd::PreviousViewpoint:
    case viewcmd::NextViewpoint:
    case viewcmd::Viewpoints:
    case viewcmd::Fit:
    case viewcmd::Copy:
      return true;
    default:
      return false;
  }
}

void CReelwrightView::SetNavigation(bool type, const char* word) {
  // A type needs a scene and no preview; a style may be set without either.
  if (type && (!HasScene() || watermarkPreview_)) return;
  const std::string current = type ? control_.GetNavigationType() : control_.GetNavigationStyle();
  // Writing the word already in force is skipped, along with the update lock.
  if (current == word) return;
  UpdateLock lock(control_);
  if (type) control_.SetNavigationType(word);
  else control_.SetNavigationStyle(word);
}

// NONE works in reverse to the other types. Without a scene, or during the preview, it is checked
// and enabled while WALK and the rest are off, so the group still shows one choice. With an active
// scene every type needs to be offered by the control. A style shows its check mark even while it
// is disabled.
CommandUi CReelwrightView::NavigationState(bool type, const char* word) {
  const bool active = HasScene() && !watermarkPreview_;
  CommandUi ui;
  if (!control_.IsCreated()) {
    // Without a control nothing navigates; None shows the blocked state.
    if (type && std::string(word) == "NONE") ui.enabled = ui.checked = true;
    return ui;
  }
  if (!type) {
    ui.checked = control_.GetNavigationStyle() == word;
    ui.enabled = active && Offered(control_.GetNavigationStyles(), word);
    return ui;
  }
  if (std::string(word) == "NONE") {
    const bool blocked = !active;
    ui.checked = blocked || control_.GetNavigationType() == "NONE";
    ui.enabled = blocked || Offered(control_.GetNavigationTypes(), "NONE");
    return ui;
  }
  ui.checked = active && control_.GetNavigationType() == word;
  ui.enabled = active && Offered(control_.GetNavigationTypes(), word);
  return ui;
}

void CReelwrightView::OnCommand(unsigned id) {
  if (!control_.IsCreated()) return;
  if (id == viewcmd::Copy) {
    if (HasScene()) CopyFrame();
  } else if (const NavigationWord* w = FindNavigationWord(id)) {
    SetNavigation(w->type, w->word);
  } else if (id > viewcmd::ViewpointBase && id <= viewcmd::ViewpointLast) {
    SelectViewpoint(id);
  } else {
    const bool active = HasScene() && !watermarkPreview_;
    switch (id) {
      case viewcmd::Headlight: {
        UpdateLock lock(control_);
        // The toggles read the current value and write its opposite. They don't test for a scene
        // here; the disabled state comes from UpdateCommand.
        control_.SetHeadlight(!control_.GetHeadlight());
        break;
      }
      case viewcmd::Collider: {
        UpdateLock lock(control_);
        control_.SetCollision(!control_.GetCollision());
        break;
      }
      case viewcmd::ShowHiddenViewpoints: {
        UpdateLock lock(control_);
        control_.SetShowHiddenViewpoints(!control_.GetShowHiddenViewpoints());
        break;
      }
      case viewcmd::Align:
        if (active) control_.CameraCommand("align");
        break;
      case viewcmd::Fit:
        if (active) control_.CameraCommand("fit");
        break;
      case viewcmd::Restore:
      case viewcmd::Viewpoints:
        if (active) control_.CameraCommand("restore");
        break;
      case viewcmd::PreviousViewpoint:
        StepViewpoint(-1, false);
        break;
      case viewcmd::NextViewpoint:
        StepViewpoint(+1, false);
        break;
      case viewcmd::Console: {
        auto console = control_.Service<IConsole>(iid::Console);
        bool visible = false;
        if (!console || hr::Failed(console->IsVisible(&visible))) break;
        console->SetVisible(!visible);
        UpdateLock lock(control_);
        // The variable holds the visibility before the switch, so the states look swapped: a
        // console that was visible has just been hidden and is recorded as hidden.
        control_.SetConsoleState(visible ? kConsoleHiddenState : kConsoleShownState);
        break;
      }
      default:
        break;
    }
  }
  // Reported for any command once the control exists, even one that changed nothing, so that menus
  // and buttons are refreshed.
  if (onStateChanged) onStateChanged();
}

CommandUi CReelwrightView::UpdateCommand(unsigned id) {
  if (const NavigationWord* w = FindNavigationWord(id)) return NavigationState(w->type, w->word);
  CommandUi ui;
  if (!control_.IsCreated()) return ui;
  const bool active = HasScene() && !watermarkPreview_;
  switch (id) {
    case viewcmd::Headlight:
      ui.enabled = active;
      ui.checked = control_.GetHeadlight();
      break;
    case viewcmd::Collider:
      ui.enabled = active;
      ui.checked = control_.GetCollision();
      break;
    case viewcmd::Align:
    case viewcmd::Fit:
    case viewcmd::Restore:
    case viewcmd::Viewpoints:
      ui.enabled = active;
      break;
    case viewcmd::Copy:
      ui.enabled = HasScene();
      break;
    case viewcmd::PreviousViewpoint:
      // The query mode runs the same search as the command, so the item is enabled exactly when a
      // step would find a target.
      ui.enabled = !watermarkPreview_ && StepViewpoint(-1, true);
      break;
    case viewcmd::NextViewpoint:
      ui.enabled = !watermarkPreview_ && StepViewpoint(+1, true);
      break;
    case viewcmd::ShowHiddenViewpoints:
      ui.enabled = true;
      ui.checked = control_.GetShowHiddenViewpoints();
      break;
    case viewcmd::Console:
      ui.enabled = static_cast<bool>(control_.Service<IConsole>(iid::Console));
      // Asking for this state can also write: the console property is corrected when it no longer
      // agrees with the window.
      ui.checked = SyncConsoleState(false);
      break;
    default:
      break;
  }
  return ui;
}

// --- viewpoints ----------------------------------------------------------------------------

bool CReelwrightView::StepViewpoint(int delta, bool queryOnly) {
  // Finds the viewpoint delta steps from the bound one and, unless only asked, binds it. The
  // result says that a target exists, not that binding it worked. Stepping does not wrap around at
  // either end.
  if (!HasScene()) return false;
  auto browser = control_.GetBrowser();
  if (!browser) return false;
  ComPtr<INodeList> list;
  int count = 0;
  if (hr::Failed(browser->GetViewpoints(list.put())) || !list || hr::Failed(list->GetCount(&count)) || count <= 0)
    return false;
  ComPtr<INode> bound;
  browser->GetBoundViewpoint(bound.put());
  // The place stays 0 when nothing is bound or the bound node isn't in the list. Searching from
  // the end means that a node listed twice counts at its later place.
  int i = 0;
  for (int k = count; k >= 1 && bound; --k) {
    ComPtr<INode> item;
    if (hr::Succeeded(list->Item(k, item.put())) && item.get() == bound.get()) {
      i = k;
      break;
    }
  }
  int target = 0;
  if (control_.GetShowHiddenViewpoints()) {
    // With hidden viewpoints shown, every entry counts as a step, which needs a known starting
    // place.
    if (i == 0) return false;
    target = i + delta;
  } else {
    const int dir = delta >= 0 ? 1 : -1;
    // Entries without a description are passed over and don't use up a step. With five entries, 3
    // and 4 unnamed, and 2 bound, a delta of +1 tries 3 and 4 and stops at 5. With nothing bound,
    // +1 finds the first named entry, while -1 starts below the list and fails.
    int remaining = delta;
    target = i + dir;
    while (target >= 1 && target <= count) {
      ComPtr<INode> item;
      if (hr::Succeeded(list->Item(target, item.put())) && !ViewpointDescription(item.get()).empty()) {
        remaining -= dir;
        if (remaining == 0) break;
      }
      target += dir;
    }
  }
  // A search that ran out of entries ends at 0 or at count + 1, and both are caught here.
  if (target < 1 || target > count) return false;
  if (!queryOnly) {
    ComPtr<INode> item;
    if (hr::Succeeded(list->Item(target, item.put())) && item) browser->BindViewpoint(item.get());
  }
  return true;
}

void CReelwrightView::SelectViewpoint(unsigned id) {
  auto browser = control_.GetBrowser();
  if (!browser || id <= viewcmd::ViewpointBase || id > viewcmd::ViewpointLast) return;
  ComPtr<INodeList> list;
  ComPtr<INode> item;
  if (hr::Failed(browser->GetViewpoints(list.put())) || !list) return;
  // The id is the base plus the 1-based place in the browser's full list, the way
  // BuildViewpointMenu numbers its items.
  if (hr::Failed(list->Item(static_cast<int>(id - viewcmd::ViewpointBase), item.put())) || !item) return;
  ComPtr<INode> bound;
  browser->GetBoundViewpoint(bound.put());
  // Picking the viewpoint that is already bound sends the camera's restore command instead of
  // binding it again.
  if (bound && bound.get() == item.get()) control_.CameraCommand("restore");
  else browser->BindViewpoint(item.get());
}

void CReelwrightView::BuildViewpointMenu(QMenu* menu, bool markBoundAsDefault) {
  // The menu may already hold items; remembering their number lets the end of the method tell
  // whether any viewpoint was added.
  const int initialCount = static_cast<int>(menu->actions().size());
  const bool showHidden = control_.IsCreated() && control_.GetShowHiddenViewpoints();
  const bool enabled = !watermarkPreview_;
  auto browser = control_.IsCreated() ? control_.GetBrowser() : ComPtr<IBrowser>();
  ComPtr<INodeList> list;
  int count = 0;
  if (browser && hr::Succeeded(browser->GetViewpoints(list.put())) && list && hr::Succeeded(list->GetCount(&count))) {
    ComPtr<INode> bound;
    browser->GetBoundViewpoint(bound.put());
    // Unnamed viewpoints have a count of their own: unnamed, "Front", unnamed are labelled with 1,
    // the name, and 2.
    int unnamedNumber = 0;
    for (int i = 1; i <= count; ++i) {
      ComPtr<INode> item;
      if (hr::Failed(list->Item(i, item.put())) || !item) continue;
      std::string label = ViewpointDescription(item.get());
      if (label.empty()) {
        if (!showHidden) continue;
        label = FormatResString(IDS_UNNAMED_VIEWPOINT, ++unnamedNumber);
      }
      QAction* a = menu->addAction(QString::fromStdString(label));
      // The number is the place in the list, not the row in the menu, so skipped entries leave
      // gaps and SelectViewpoint still finds the right node.
      a->setData(viewcmd::ViewpointBase + static_cast<unsigned>(i));
      a->setStatusTip(QString::fromStdString(LoadResString(IDS_VIEWPOINT_PROMPT)));
      a->setEnabled(enabled);
      if (bound && item.get() == bound.get()) {
        if (markBoundAsDefault) {
          menu->setDefaultAction(a);
        } else {
          a->setCheckable(true);
          a->setChecked(true);
        }
      }
    }
  }
  // An empty menu gets a disabled placeholder under the base id, which selects nothing.
  if (menu->actions().size() == initialCount) {
    QAction* empty = menu->addAction(QString::fromStdString(LoadResString(IDS_NO_VIEWPOINTS)));
    empty->setData(viewcmd::ViewpointBase);
    empty->setEnabled(false);
  }
  menu->addSeparator();
  QAction* hidden = menu->addAction(QString::fromStdString(LoadResString(IDS_SHOW_HIDDEN_VIEWPOINTS)));
  hidden->setData(viewcmd::ShowHiddenViewpoints);
  hidden->setCheckable(true);
  hidden->setChecked(showHidden);
  // The string can hold several lines; the status tip takes the first.
  hidden->setStatusTip(QString::fromStdString(LoadResString(viewcmd::ShowHiddenViewpoints)).section('\n', 0, 0));
}

// Brings the control's console property in line with the window's real visibility and returns that
// visibility. Without a console it counts as hidden. The property is written only when it differs,
// unless force is set, which avoids needless updates since UpdateCommand calls this too.
bool CReelwrightView::SyncConsoleState(bool force) {
  auto console = control_.IsCreated() ? control_.Service<IConsole>(iid::Console) : ComPtr<IConsole>();
  bool visible = false;
  if (console) console->IsVisible(&visible);
  if (!control_.IsCreated()) return visible;
  const short state = control_.GetConsoleState();
  const short wanted = visible ? kConsoleShownState : kConsoleHiddenState;
  if (force || state != wanted) {
    UpdateLock lock(control_);
    control_.SetConsoleState(wanted);
  }
  return visible;
}

// --- clipboard -------------------------------------------------------------------------------

QByteArray CReelwrightView::BitmapFile(const FrameFormat& format, const void* bits) {
  // Builds a whole BMP file in memory: a 14-byte file header, the format's own header and the
  // pixels. With a 40-byte format header and 230400 bytes of pixels, the pixels start at 54 and
  // the file is 230454 bytes long. The bits must hold at least ImageSize bytes.
  const std::uint32_t header = format.HeaderSize();
  const std::uint32_t image = format.ImageSize();
  const std::uint32_t offset = 14 + header;
  // Filling with zeros also takes care of the reserved bytes 6 to 9, which are never written
  // below.
  QByteArray file(static_cast<qsizetype>(offset + image), '\0');
  // The fields are stored low byte first whatever the machine's own order: 54 becomes 36 00 00 00
  // in hexadecimal.
  auto put16 = [&file](int at, std::uint32_t v) {
    file[at] = static_cast<char>(v & 0xFF);
    file[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  };
  auto put32 = [&](int at, std::uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, offset + image);
  put32(10, offset);
  std::memcpy(file.data() + 14, format.Data(), header);
  std::memcpy(file.data() + offset, bits, image);
  return file;
}

bool CReelwrightView::CopyFrame() {
  if (!doc_) return false;
  FrameFormat format;
  void* bits = nullptr;
  if (!doc_->CaptureFrame(format, &bits, 24, 0) || !bits) return false;
  const QByteArray file = BitmapFile(format, bits);
  // The file holds its own copy of the pixels, so the document's buffer goes back at once, before
  // decoding can fail and return.
  doc_->ReleaseFrameBits(bits);
  QImage image;
  if (!image.loadFromData(file, "BMP")) return false;
  auto* mime = new QMimeData;
  // The frame is offered twice, as an image and as the BMP bytes, for programs that ask for
  // either. The clipboard takes ownership of the data object. On any failure above, the clipboard
  // keeps its earlier content.
  mime->setImageData(image);
  mime->setData("image/bmp", file);
  QApplication::clipboard()->setMimeData(mime);
  return true;
}
