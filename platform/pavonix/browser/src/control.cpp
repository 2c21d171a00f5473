#include "control.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "pavonix/render/context.h"
#include "pavonix/vrml/nodes.h"
#include "bounds.h"
#include "pages.h"
#include "settings.h"
#include "windows.h"
#ifdef PAVONIX_HAVE_SCRIPT
#include "pavonix/script/ecmascript.h"
#endif

namespace pavonix::browser {

namespace {

// Milliseconds between time-source polls while the host's time stands still: short
// right after a frame, growing while nothing changes.
constexpr int kPollMinMs = 5;
constexpr int kPollMaxMs = 50;
// Frames that only show loading progress come at most this often.
constexpr int kLoadingFrameMs = 16;

GlContext* SharedContext(std::string* error) {
  static std::string reason;
  static std::unique_ptr<GlContext> context = GlContext::Create(&reason);
  if (!context && error) *error = reason;
  if (context) context->MakeCurrent();
  return context.get();
}

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool Offered(const std::string& list, const std::string& word) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t bar = list.find('|', start);
    std::size_t end = bar == std::string::npos ? list.size() : bar;
    if (list.compare(start, end - start, word) == 0 && !word.empty()) return true;
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return false;
}

const char* const kKnownTypes[] = {"WALK", "FLY", "EXAMINE", "AVATAR", "NONE"};

bool KnownType(const std::string& w) {
  return std::find(std::begin(kKnownTypes), std::end(kKnownTypes), w) != std::end(kKnownTypes);
}

std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : "|") + w;
  return out;
}

// Whether a url names a VRML world (the path, before any query or fragment, ends in
// .wrl, .wrz, .wrl.gz or .vrml).
bool NamesWorld(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  std::transform(path.begin(), path.end(), path.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* end : {".wrl", ".wrz", ".wrl.gz", ".vrml"}) {
    std::size_t n = std::strlen(end);
    if (path.size() > n && path.compare(path.size() - n, n, end) == 0) return true;
  }
  return false;
}

}  // namespace

bool DescribeRenderer(std::string* renderer, std::string* platform) {
  GlContext* c = SharedContext(nullptr);
  if (!c) return false;
  *renderer = c->RendererName();
  *platform = c->PlatformName();
  return true;
}

double WallClockSeconds() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
}

std::string NavigationStylesFor(const std::string& type) { return Joined(Navigator::StylesFor(type)); }

// --- life --------------------------------------------------------------------------------

Control::Control() : timer_(std::make_unique<QTimer>()) {
  timer_->setSingleShot(true);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { onTimer(); });
  hooks_.push_back(static_cast<IRenderHook*>(this));
#ifdef PAVONIX_HAVE_SCRIPT
  auto scripts = std::make_unique<EcmaScriptEngine>();
  BrowserHooks hooks;
  // A script's Browser.loadURL acts after the running event, never inside it.
  hooks.loadUrl = [this](const MFString& url, const MFString&) {
    if (url.empty()) return;
    std::string target = ResolveUrl(world_->url(), url.front());
    QTimer::singleShot(0, timer_.get(), [this, target] { SetSceneUrl(target.c_str()); });
  };
  // How fast the camera moves, and frames per second of the host's time: while the
  // program records, that is the movie's rate, whatever the wall clock does, so a
  // script that reads it sees the same in every run.
  hooks.currentSpeed = [this] { return nav_ ? nav_->currentSpeed() : 0.0; };
  hooks.currentFrameRate = [this] { return frameRate(); };
  scripts->setHooks(std::move(hooks));
  scripts_ = std::move(scripts);
#endif
  newWorld();
}

Control::~Control() {
  timer_->stop();
  for (IRenderHook* h : hooks_)
    if (h != static_cast<IRenderHook*>(this)) h->Release();
  delete widget_.data();
  delete console_.data();
  objects_.clear();
  // The renderer and target hold GL objects of the shared context.
  if (renderer_ || target_) SharedContext(nullptr);
  renderer_.reset();
  target_.reset();
  nav_.reset();
  world_.reset();
}

void Control::newWorld() {
  objects_.clear();
  hostNodes_.clear();
  replaced_ = false;
  timeNodes_.clear();
  timeNodesPending_ = -1;
  ++generation_;
  nav_.reset();  // the viewer goes before its world
  auto w = std::make_unique<World>();
  if (loader_) w->setResourceLoader(loader_.get());
  if (scripts_) w->setScriptEngine(scripts_.get());
  w->console().setListener([this](const ConsoleMessage& m) { onConsoleMessage(m); });
  // A script's Browser.replaceWorld swaps the content within this world.
  w->setReplacedHandler([this] { worldReplaced(); });
  world_ = std::move(w);
  nav_ = std::make_unique<Navigator>(*world_);
  nav_->setViewportSize(width_, height_);
  nav_->setCollision(collision_);
  // An Anchor's world opens after the click is done (the navigator is still inside it).
  nav_->setAnchorHandler([this](const AnchorRequest& r) {
    AnchorRequest copy = r;
    QTimer::singleShot(0, timer_.get(), [this, copy] { openAnchor(copy); });
  });
  readNavigator();
  lastTime_.reset();
}

HResult Control::QueryInterface(InterfaceId id, void** out) {
  if (id == InterfaceId::Unknown || id == iid::Control || id == iid::ServiceProvider ||
      id == iid::UpdateLock || id == iid::RenderHook)
    return ComObject::QueryInterface(id, out);
  if (!out) return hr::E_POINTER;
  *out = nullptr;
  return hr::E_NOINTERFACE;
}

HResult Control::QueryService(InterfaceId service, InterfaceId id, void** out) {
  if (!out) return hr::E_POINTER;
  *out = nullptr;
  void* p = nullptr;
  if (service == iid::Browser) p = static_cast<IBrowser*>(this);
  else if (service == iid::RenderTarget) p = static_cast<IRenderTarget*>(this);
  else if (service == iid::EventSource) p = static_cast<IEventSource*>(this);
  else if (service == iid::SceneService) p = static_cast<ISceneService*>(this);
  else if (service == iid::RenderView) p = static_cast<IRenderView*>(this);
  else if (service == iid::World) p = static_cast<IWorld*>(this);
  else if (service == iid::Console) {
    auto* c = new ConsoleObject(this);
    HResult r = c->QueryInterface(id, out);
    c->Release();
    return r;
  } else {
    return hr::E_NOINTERFACE;
  }
  // The service answers the interface asked for when it is the service's own.
  if (id != service && id != InterfaceId::Unknown) return hr::E_NOINTERFACE;
  AddRef();
  *out = p;
  return hr::S_OK;
}

HResult Control::SetClientSite(IServiceProvider* site) {
  site_ = ComPtr<IServiceProvider>(site);
  appKeyPath_.clear();
  if (!site) return hr::S_OK;
  void* p = nullptr;
  if (hr::Succeeded(site->QueryService(iid::HostSettings, iid::HostSettings, &p)) && p) {
    auto settings = ComPtr<IHostSettings>::Attach(static_cast<IHostSettings*>(p));
    std::string path;
    if (hr::Succeeded(settings->GetAppKeyPath(&path))) appKeyPath_ = path;
  }
  // What the settings pages stored comes back with the site (the host gives it right
  // after making the control).
  loadSettings();
  return hr::S_OK;
}

namespace {
constexpr const char* kPacingValue = "FramePacing";
constexpr const char* kCollisionValue = "Collision";
constexpr const char* kHeadlightValue = "Headlight";
constexpr const char* kHiddenValue = "ShowHiddenViewpoints";
constexpr const char* kQuietValue = "QuietErrors";
constexpr const char* kMenuValue = "ContextMenu";
constexpr const char* kNavigationValue = "NavigationType";
constexpr std::uint32_t kMaxPacingMs = 1000;
}  // namespace

void Control::loadSettings() {
  auto key = SettingsKey::Open(appKeyPath_, false);
  if (!key) return;
  // A value that is missing, of another type or out of range keeps its default.
  if (auto v = key->Number(kPacingValue); v && *v <= kMaxPacingMs) framePacing_ = static_cast<short>(*v);
  auto flag = [&](const char* name, auto&& apply) {
    if (auto v = key->Number(name); v && *v <= 1) apply(*v != 0);
  };
  flag(kCollisionValue, [&](bool on) { SetCollision(on); });
  flag(kHeadlightValue, [&](bool on) { SetHeadlight(on); });
  flag(kHiddenValue, [&](bool on) { SetShowHiddenViewpoints(on); });
  flag(kQuietValue, [&](bool on) { SetQuietErrors(on); });
  flag(kMenuValue, [&](bool on) { SetContextMenu(on); });
  if (auto t = key->Text(kNavigationValue); t && KnownType(*t)) SetNavigationType(t->c_str());
}

bool Control::saveSettings(unsigned parts) {
  auto key = SettingsKey::Open(appKeyPath_, true);
  if (!key) return false;
  bool ok = true;
  if (parts & kRendererSettings) ok = key->SetNumber(kPacingValue, static_cast<std::uint32_t>(framePacing_)) && ok;
  if (parts & kBrowserSettings) {
    readNavigator();
    ok = key->SetNumber(kCollisionValue, collision_) && ok;
    ok = key->SetNumber(kHeadlightValue, headlight_) && ok;
    ok = key->SetNumber(kHiddenValue, showHidden_) && ok;
    ok = key->SetNumber(kQuietValue, quietErrors_) && ok;
    ok = key->SetNumber(kMenuValue, contextMenu_) && ok;
    ok = key->SetText(kNavigationValue, navigationType_) && ok;
  }
  return ok;
}

HResult Control::Advise(IControlEvents* events) {
  if (!events) return hr::E_POINTER;
  events_.emplace_back(events);
  return hr::S_OK;
}

HResult Control::Unadvise(IControlEvents* events) {
  auto it = std::find_if(events_.begin(), events_.end(), [&](const auto& e) { return e.get() == events; });
  if (it == events_.end()) return hr::E_INVALIDARG;
  events_.erase(it);
  return hr::S_OK;
}

HResult Control::CreateControlWindow(QWidget* parent, QWidget** window) {
  if (!window) return hr::E_POINTER;
  *window = nullptr;
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return hr::E_FAIL;
  if (!widget_) {
    widget_ = new ControlWidget(this, parent);
    widget_->resize(width_, height_);
  } else if (widget_->parentWidget() != parent) {
    widget_->setParent(parent);
  }
  *window = widget_.data();
  requestFrame();
  return hr::S_OK;
}

HResult Control::SetExtent(int width, int height) {
  if (width < 1 || height < 1 || width > 16384 || height > 16384) return hr::E_INVALIDARG;
  if (widget_) {
    widget_->resize(width, height);  // comes back through widgetResized
    widgetResized(width, height);
  } else {
    widgetResized(width, height);
  }
  return hr::S_OK;
}

void Control::widgetResized(int width, int height) {
  if (width < 1 || height < 1) return;
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  nav_->setViewportSize(width_, height_);
  requestFrame();
}

// --- scene loading ---------------------------------------------------------------------------

HResult Control::GetSceneUrl(std::string* url) {
  if (!url) return hr::E_POINTER;
  *url = sceneUrl_;
  return hr::S_OK;
}

HResult Control::SetSceneUrl(const char* url) {
  if (!url) return hr::E_POINTER;
  ComPtr<IControl> keep(this);
  std::string name = url;
  bool wasShown = sceneShown_ || loading_;
  sceneUrl_ = name;
  loading_ = false;
  sceneShown_ = false;
  newWorld();
  if (wasShown) fireSceneUnloaded();
  if (Trim(name).empty()) {
    // No scene: an empty world, and the host learns that nothing is shown.
    readSceneDefaults();
    requestFrame();
    fireSceneChanged(false);
    return hr::S_OK;
  }
  loading_ = true;
  world_->loadUrl(Trim(name));
  schedule(0);
  return hr::S_OK;
}

void Control::sceneArrived(bool ok) {
  loading_ = false;
  sceneShown_ = ok;
  if (ok) readSceneDefaults();
  collectTimeNodes();
  fireSceneChanged(ok);
  requestFrame();
}

void Control::readNavigator() {
  // The navigator follows the bound NavigationInfo; a newly bound one sets these.
  headlight_ = nav_->headlight();
  navigationType_ = nav_->navigationType();
  navigationStyle_ = nav_->navigationStyle();
}

void Control::readSceneDefaults() {
  // A loaded scene keeps the style in use when its navigation type offers it, else
  // takes the type's first.
  std::string previous = navigationStyle_;
  readNavigator();
  std::string styles = NavigationStylesFor(navigationType_);
  std::string style = Offered(styles, previous) ? previous : styles.substr(0, styles.find('|'));
  if (!style.empty() && style != navigationStyle_) {
    nav_->setNavigationStyle(style);
    readNavigator();
  }
}

void Control::openAnchor(const AnchorRequest& request) {
  // Only another world is opened here; any other document is left alone.
  for (const std::string& url : request.resolvedUrl) {
    if (NamesWorld(url)) {
      SetSceneUrl(url.c_str());
      return;
    }
  }
}

void Control::fireSceneChanged(bool loaded) {
  auto copy = events_;
  for (auto& e : copy) e->OnSceneChanged(loaded);
}

void Control::fireSceneUnloaded() {
  auto copy = events_;
  for (auto& e : copy) e->OnSceneUnloaded();
}

HResult Control::PrepareLoad() {
  loading_ = false;
  sceneShown_ = false;
  sceneUrl_.clear();
  newWorld();
  readSceneDefaults();
  return hr::S_OK;
}

HResult Control::LoadFromStream(IStream* stream, char* buffer, std::uint32_t* size) {
  if (!stream || !size) return hr::E_POINTER;
  std::string bytes;
  char chunk[65536];
  for (;;) {
    std::uint32_t got = 0;
    HResult r = stream->Read(chunk, sizeof chunk, &got);
    if (hr::Failed(r)) return r;
    if (got == 0) break;
    bytes.append(chunk, got);
  }
  if (!bytes.empty()) {
    if (world_->loadState() != World::LoadState::Empty) {
      loading_ = false;
      newWorld();
    }
    bool ok = world_->loadBuffer(bytes.data(), bytes.size(), "");
    sceneShown_ = ok;
    if (ok) readSceneDefaults();
    collectTimeNodes();
    requestFrame();
    if (!ok) return hr::E_FAIL;
  } else if (!sceneShown_) {
    // Nothing to read and nothing loaded before from this stream.
    world_->console().error("", 0, 0, "the scene stream is empty");
    return hr::E_FAIL;
  }
  std::string title;
  if (WorldInfoNode* info = world_->worldInfo()) title = info->title;
  if (*size < title.size() + 1 || !buffer) {
    *size = static_cast<std::uint32_t>(title.size() + 1);
    return kErrorBufferTooSmall;
  }
  std::memcpy(buffer, title.c_str(), title.size() + 1);
  return hr::S_OK;
}

// --- properties --------------------------------------------------------------------------------

HResult Control::GetBrowser(IBrowser** browser) {
  if (!browser) return hr::E_POINTER;
  AddRef();
  *browser = this;
  return hr::S_OK;
}

#define PAVONIX_GETTER(Name, Type, member)   \
  HResult Control::Get##Name(Type* v) {      \
    if (!v) return hr::E_POINTER;            \
    *v = member;                             \
    return hr::S_OK;                         \
  }
#define PAVONIX_SETTER(Name, Type, member)   \
  HResult Control::Set##Name(Type v) {       \
    if (member != v) {                       \
      member = v;                            \
      requestFrame();                        \
    }                                        \
    return hr::S_OK;                         \
  }
PAVONIX_GETTER(BackColor, std::int32_t, backColor_)
PAVONIX_SETTER(BackColor, std::int32_t, backColor_)
PAVONIX_GETTER(Collision, bool, collision_)
PAVONIX_GETTER(ShowHiddenViewpoints, bool, showHidden_)
PAVONIX_SETTER(ShowHiddenViewpoints, bool, showHidden_)
PAVONIX_GETTER(FramePacing, short, framePacing_)
PAVONIX_GETTER(QuietErrors, bool, quietErrors_)
PAVONIX_SETTER(QuietErrors, bool, quietErrors_)
PAVONIX_GETTER(ContextMenu, bool, contextMenu_)
PAVONIX_SETTER(ContextMenu, bool, contextMenu_)
#undef PAVONIX_GETTER
#undef PAVONIX_SETTER

HResult Control::SetCollision(bool on) {
  collision_ = on;
  nav_->setCollision(on);
  return hr::S_OK;
}

HResult Control::GetHeadlight(bool* on) {
  if (!on) return hr::E_POINTER;
  readNavigator();
  *on = headlight_;
  return hr::S_OK;
}

HResult Control::SetHeadlight(bool on) {
  if (nav_->headlight() != on) {
    nav_->setHeadlight(on);
    readNavigator();
    requestFrame();
  }
  return hr::S_OK;
}

HResult Control::SetFramePacing(short milliseconds) {
  if (milliseconds < 0) return hr::E_INVALIDARG;
  framePacing_ = milliseconds;
  return hr::S_OK;
}

HResult Control::GetConsoleState(short* state) {
  if (!state) return hr::E_POINTER;
  *state = (console_ && console_->isVisible()) ? kConsoleShown : kConsoleHidden;
  return hr::S_OK;
}

HResult Control::SetConsoleState(short state) {
  if (state != kConsoleHidden && state != kConsoleShown) return hr::E_INVALIDARG;
  if (state == kConsoleHidden) {
    if (console_) console_->hide();
    return hr::S_OK;
  }
  ConsoleWindow* w = consoleWindow(true);
  if (!w) return hr::E_FAIL;
  w->show();
  return hr::S_OK;
}

HResult Control::GetNavigationTypes(std::string* words) {
  if (!words) return hr::E_POINTER;
  *words = Joined(nav_->navigationTypes());
  return hr::S_OK;
}

HResult Control::GetNavigationStyles(std::string* words) {
  if (!words) return hr::E_POINTER;
  readNavigator();
  *words = NavigationStylesFor(navigationType_);
  return hr::S_OK;
}

HResult Control::GetNavigationType(std::string* word) {
  if (!word) return hr::E_POINTER;
  readNavigator();
  *word = navigationType_;
  return hr::S_OK;
}

HResult Control::SetNavigationType(const char* word) {
  if (!word) return hr::E_POINTER;
  if (!KnownType(word) || !nav_->setNavigationType(word)) return hr::E_INVALIDARG;
  readNavigator();
  std::string styles = NavigationStylesFor(navigationType_);
  if (!Offered(styles, navigationStyle_) && !styles.empty())
    nav_->setNavigationStyle(styles.substr(0, styles.find('|')));
  readNavigator();
  requestFrame();
  return hr::S_OK;
}

HResult Control::GetNavigationStyle(std::string* word) {
  if (!word) return hr::E_POINTER;
  readNavigator();
  *word = navigationStyle_;
  return hr::S_OK;
}

HResult Control::SetNavigationStyle(const char* word) {
  if (!word) return hr::E_POINTER;
  readNavigator();
  if (!Offered(NavigationStylesFor(navigationType_), word) || !nav_->setNavigationStyle(word))
    return hr::E_INVALIDARG;
  readNavigator();
  return hr::S_OK;
}

HResult Control::CameraCommand(const char* command) {
  if (!command) return hr::E_POINTER;
  std::string c = command;
  if (c != "restore" && c != "align" && c != "fit") return hr::E_INVALIDARG;
  // A world that draws nothing has nothing to frame.
  SFVec3f lo, hi;
  if (c == "fit" && !WorldBounds(*world_, &lo, &hi)) return hr::S_FALSE;
  if (!nav_->cameraCommand(c)) return hr::E_INVALIDARG;
  requestFrame();
  return hr::S_OK;
}

HResult Control::Refresh() {
  ComPtr<IControl> keep(this);
  frameRequested_ = false;
  return renderFrame(std::nullopt) ? hr::S_OK : hr::E_FAIL;
}

HResult Control::SetUpdates(int value, int* old) {
  if (old) *old = updates_;
  updates_ = value;
  if (updates_ != 0 && changedWhileLocked_) {
    changedWhileLocked_ = false;
    requestFrame();
  }
  return hr::S_OK;
}

// --- browser ----------------------------------------------------------------------------------

ComPtr<INode> Control::objectFor(Node* node) {
  if (!node) return {};
  auto it = objects_.find(node);
  if (it != objects_.end()) return ComPtr<INode>(it->second);
  auto* obj = new NodeObject(this, node->shared_from_this(), generation_);
  objects_.emplace(node, obj);
  return ComPtr<INode>::Attach(obj);
}

void Control::forgetObject(Node* node, NodeObject* object) {
  auto it = objects_.find(node);
  if (it != objects_.end() && it->second == object) objects_.erase(it);
}

void Control::worldReplaced() {
  // Inside the world's switch: the old content is detached but still alive. Nodes the
  // host made (its own Background and light) stay with the world; wrappers of what
  // left answer no more.
  for (const std::weak_ptr<Node>& w : hostNodes_)
    if (NodePtr n = w.lock(); n && !n->world()) world_->adopt(n);
  hostNodes_.erase(std::remove_if(hostNodes_.begin(), hostNodes_.end(), [](const auto& w) { return w.expired(); }),
                   hostNodes_.end());
  for (auto it = objects_.begin(); it != objects_.end();)
    it = it->first->world() != world_.get() ? objects_.erase(it) : std::next(it);
  replaced_ = true;
  requestFrame();
}

void Control::afterReplacement() {
  // Outside the world's work: what was derived from the old content follows the new
  // (the navigator starts over at the new bound viewpoint by itself).
  if (!replaced_) return;
  replaced_ = false;
  pressedObject_.reset();
  readSceneDefaults();
  collectTimeNodes();
}

HResult Control::GetCurrentObject(ICurrentObject** object) {
  if (!object) return hr::E_POINTER;
  *object = nullptr;
  NodePtr n = nav_->currentObject();
  if (!n) return hr::S_FALSE;
  *object = new CurrentObject(this, objectFor(n.get()));
  return hr::S_OK;
}

HResult Control::activateObject(INode* node) {
  auto* obj = dynamic_cast<NodeObject*>(node);
  Node* n = obj ? obj->live() : nullptr;
  if (!n) return hr::E_UNEXPECTED;  // its world is gone
  // The host answers a click by activating what is under the pointer; the click
  // itself already did (a second touch would undo a toggle).
  if (n == clickActivated_) return hr::S_FALSE;
  ComPtr<IControl> keep(this);
  if (!nav_->activate(n)) return hr::E_FAIL;
  requestFrame();
  return hr::S_OK;
}

HResult Control::GetViewpoints(INodeList** list) {
  if (!list) return hr::E_POINTER;
  std::vector<ComPtr<INode>> items;
  for (BindableNode* b : world_->bindables(BindableKind::Viewpoint)) items.push_back(objectFor(b));
  *list = new NodeListObject(std::move(items));
  return hr::S_OK;
}

HResult Control::GetBoundViewpoint(INode** viewpoint) {
  if (!viewpoint) return hr::E_POINTER;
  *viewpoint = nullptr;
  ViewpointNode* vp = world_->boundViewpoint();
  if (!vp) return hr::S_FALSE;
  *viewpoint = objectFor(vp).Detach();
  return hr::S_OK;
}

HResult Control::BindViewpoint(INode* viewpoint) {
  auto* obj = dynamic_cast<NodeObject*>(viewpoint);
  if (!obj) return hr::E_INVALIDARG;
  auto* vp = As<ViewpointNode>(obj->live());
  if (!vp) return hr::E_INVALIDARG;
  if (!world_->sendEvent(vp, "set_bind", FieldValue{true})) return hr::E_FAIL;
  requestFrame();
  return hr::S_OK;
}

HResult Control::SetTimeSource(ITimeSource* source) {
  timeSource_ = ComPtr<ITimeSource>(source);
  pollMs_ = kPollMinMs;
  requestFrame();
  return hr::S_OK;
}

// --- render target, events, scene service ------------------------------------------------------

HResult Control::GetWindow(QWidget** window) {
  if (!window) return hr::E_POINTER;
  *window = widget_.data();
  return widget_ ? hr::S_OK : hr::S_FALSE;
}

HResult Control::GetFrame(const std::uint8_t** bits, int* stride, int* width, int* height, int* bpp) {
  if (!bits || !stride || !width || !height || !bpp) return hr::E_POINTER;
  if (!target_ || !haveFrame_) return hr::E_FAIL;
  SharedContext(nullptr);
  int s = 0;
  const std::uint8_t* p = target_->Bits(32, &s);
  if (!p) return hr::E_FAIL;
  *bits = p;
  *stride = s;
  *width = target_->Width();
  *height = target_->Height();
  *bpp = 32;
  return hr::S_OK;
}

HResult Control::Advise(InterfaceId id, IUnknown* sink) {
  if (!sink) return hr::E_POINTER;
  if (id != iid::FrameSink) return hr::E_NOINTERFACE;
  void* p = nullptr;
  if (hr::Failed(sink->QueryInterface(iid::FrameSink, &p)) || !p) return hr::E_NOINTERFACE;
  sinks_.push_back(ComPtr<IFrameSink>::Attach(static_cast<IFrameSink*>(p)));
  return hr::S_OK;
}

HResult Control::Unadvise(InterfaceId id, IUnknown* sink) {
  if (id != iid::FrameSink) return hr::E_NOINTERFACE;
  void* p = nullptr;
  if (!sink || hr::Failed(sink->QueryInterface(iid::FrameSink, &p)) || !p) return hr::E_INVALIDARG;
  auto s = ComPtr<IFrameSink>::Attach(static_cast<IFrameSink*>(p));
  auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](const auto& x) { return x.get() == s.get(); });
  if (it == sinks_.end()) return hr::E_INVALIDARG;
  sinks_.erase(it);
  return hr::S_OK;
}

HResult Control::GetWorld(IWorld** world) {
  if (!world) return hr::E_POINTER;
  AddRef();
  *world = this;
  return hr::S_OK;
}

HResult Control::CreateNode(const char* typeName, int /*flags*/, INode** node) {
  if (!typeName || !node) return hr::E_POINTER;
  *node = nullptr;
  const NodeType* type = FindBuiltinNodeType(typeName);
  if (!type) return hr::E_INVALIDARG;
  NodePtr n = type->create();
  if (!n) return hr::E_FAIL;
  world_->adopt(n);
  hostNodes_.push_back(n);
  *node = objectFor(n.get()).Detach();
  return hr::S_OK;
}

HResult Control::GetResourceLoader(IResourceLoader** loader) {
  if (!loader) return hr::E_POINTER;
  *loader = loader_.get();
  if (!*loader) return hr::S_FALSE;
  loader_->AddRef();
  return hr::S_OK;
}

HResult Control::SetResourceLoader(IResourceLoader* loader) {
  loader_ = ComPtr<IResourceLoader>(loader);
  world_->setResourceLoader(loader);
  return hr::S_OK;
}

// --- render hooks and view -------------------------------------------------------------------

HResult Control::AddRenderHook(IRenderHook* hook) {
  if (!hook) return hr::E_POINTER;
  if (std::find(hooks_.begin(), hooks_.end(), hook) != hooks_.end()) return hr::S_FALSE;
  if (hook != static_cast<IRenderHook*>(this)) hook->AddRef();
  hooks_.push_back(hook);
  return hr::S_OK;
}

HResult Control::RemoveRenderHook(IRenderHook* hook) {
  auto it = std::find(hooks_.begin(), hooks_.end(), hook);
  if (it == hooks_.end()) return hr::E_INVALIDARG;
  hooks_.erase(it);
  if (hook != static_cast<IRenderHook*>(this)) hook->Release();
  return hr::S_OK;
}

HResult Control::SetFlags(std::uint32_t mask, std::uint32_t value) {
  viewFlags_ = (viewFlags_ & ~mask) | (value & mask);
  return hr::S_OK;
}

HResult Control::GetFlags(std::uint32_t* flags) {
  if (!flags) return hr::E_POINTER;
  *flags = viewFlags_;
  return hr::S_OK;
}

HResult Control::RenderPass(IRenderView* view, INode* background, INode* light) {
  if (view && view != static_cast<IRenderView*>(this)) return hr::E_INVALIDARG;
  NodePtr bg;
  if (background) {
    auto* obj = dynamic_cast<NodeObject*>(background);
    Node* n = obj ? obj->live() : nullptr;
    // Any Background of this world, bound or not (the host's own, made through
    // CreateNode, is drawn as it is now).
    if (!n || n->kind() != NodeKind::Background) return hr::E_INVALIDARG;
    bg = n->shared_from_this();
  }
  bool headlight = false;
  if (light) {
    auto* obj = dynamic_cast<NodeObject*>(light);
    auto* dl = obj ? As<DirectionalLightNode>(obj->live()) : nullptr;
    if (!dl) return hr::E_INVALIDARG;
    headlight = dl->on;
  }
  if (!ensureTarget()) return hr::E_FAIL;
  std::uint32_t flags = (viewFlags_ & kViewAccumulate) ? kHookAccumulate : 0;
  if (headlight) flags |= kHookHeadlight;
  ComPtr<IControl> keep(this);
  passBackground_ = std::move(bg);
  runHooks(flags);
  passBackground_.reset();
  return hr::S_OK;
}

HResult Control::GetBoundBackground(INode** background) {
  if (!background) return hr::E_POINTER;
  *background = nullptr;
  BackgroundNode* bg = world_->boundBackground();
  if (!bg) return hr::S_FALSE;
  *background = objectFor(bg).Detach();
  return hr::S_OK;
}

HResult Control::Render(std::uint32_t flags) {
  if (!ensureTarget()) return 0;
  RenderOptions options;
  options.accumulate = (flags & kHookAccumulate) != 0;
  // The frame pass carries the navigator's headlight in its flags.
  options.headlight = (flags & kHookHeadlight) ? 1 : 0;
  options.backColor = {static_cast<float>(backColor_ & 0xFF) / 255.0f,
                       static_cast<float>((backColor_ >> 8) & 0xFF) / 255.0f,
                       static_cast<float>((backColor_ >> 16) & 0xFF) / 255.0f};
  if (passBackground_) {
    options.background = static_cast<BackgroundNode*>(passBackground_.get());
    options.backgroundFirst = true;
  }
  renderer_->Render(*world_, *target_, options, nav_->viewer());
  haveFrame_ = true;
  if (flags & kHookFramePass) drewFramePass_ = true;
  return 1;
}

bool Control::ensureTarget() {
  std::string error;
  if (!SharedContext(&error)) {
    if (!renderer_) world_->console().error("", 0, 0, "no OpenGL context: " + error);
    return false;
  }
  if (!renderer_) {
    auto r = std::make_unique<WorldRenderer>();
    if (!r->Init(&error)) {
      world_->console().error("", 0, 0, "the renderer could not start: " + error);
      return false;
    }
    renderer_ = std::move(r);
  }
  if (!target_) target_ = std::make_unique<RenderTarget>();
  // The frame is exactly as large as the window (a hidden window gets no resize events).
  if (widget_ && widget_->width() >= 1 && widget_->height() >= 1) {
    width_ = widget_->width();
    height_ = widget_->height();
  }
  nav_->setViewportSize(width_, height_);
  if (target_->Width() != width_ || target_->Height() != height_) {
    haveFrame_ = false;
    if (!target_->Resize(width_, height_, &error)) {
      world_->console().error("", 0, 0, "the render target could not be made: " + error);
      return false;
    }
  }
  return true;
}

void Control::runHooks(std::uint32_t flags) {
  std::vector<IRenderHook*> copy = hooks_;
  for (IRenderHook* h : copy) h->AddRef();
  for (IRenderHook* h : copy) h->Render(flags);
  for (IRenderHook* h : copy) h->Release();
}

bool Control::renderFrame(std::optional<double> answered) {
  double t;
  if (answered) {
    t = *answered;
  } else {
    t = WallClockSeconds();
    if (timeSource_) {
      double asked = t;
      ComPtr<ITimeSource> source = timeSource_;
      if (hr::Succeeded(source->GetTime(&asked)) && std::isfinite(asked)) t = asked;
    }
  }
  lastTime_ = t;
  // The frame counts before the world advances, so scripts running in it see it.
  if (frameTimes_.empty() || t > frameTimes_.back()) {
    frameTimes_.push_back(t);
    while (frameTimes_.size() > 2 && (frameTimes_.size() > 240 || frameTimes_[1] <= t - 1.0))
      frameTimes_.pop_front();
  } else if (t < frameTimes_.back()) {
    frameTimes_.assign(1, t);  // the host went back in time: measure afresh
  }
  nav_->setViewportSize(width_, height_);
  nav_->advanceTo(t);  // the camera's step, then the world's cascade with the sensors
  afterReplacement();
  readNavigator();
  std::uint32_t flags = kHookFramePass;
  if (viewFlags_ & kViewAccumulate) flags |= kHookAccumulate;
  if (headlight_) flags |= kHookHeadlight;
  drewFramePass_ = false;
  runHooks(flags);
  if (!drewFramePass_) return haveFrame_;
  ++frames_;
  if (widget_) widget_->frameReady();
  auto sinks = sinks_;
  for (auto& s : sinks) s->OnFrameRendered();
  return true;
}

double Control::frameRate() const {
  if (frameTimes_.size() < 2) return 0;
  double span = frameTimes_.back() - frameTimes_.front();
  return span > 0 ? static_cast<double>(frameTimes_.size() - 1) / span : 0;
}

// --- schedule ------------------------------------------------------------------------------------

void Control::requestFrame() {
  if (updates_ == 0) {
    changedWhileLocked_ = true;
    return;
  }
  frameRequested_ = true;
  schedule(0);
}

void Control::schedule(int milliseconds) {
  if (timer_->isActive() && timer_->remainingTime() <= milliseconds) return;
  timer_->start(milliseconds);
}

void Control::onTimer() {
  ComPtr<IControl> keep(this);
  afterReplacement();
  if (loading_) {
    World::LoadState s = world_->loadState();
    if (s == World::LoadState::Loaded || s == World::LoadState::Failed) {
      sceneArrived(s == World::LoadState::Loaded);
    } else {
      schedule(10);
      return;
    }
  }
  if (updates_ == 0) return;  // opening the lock asks again
  int pending = world_->pendingRequests() + (renderer_ ? renderer_->PendingResources() : 0);
  if (pending != timeNodesPending_ || frames_ - timeNodesFrame_ > 120) collectTimeNodes();

  // Held navigation input or a fall keeps frames coming.
  bool render = frameRequested_ || nav_->moving();
  std::optional<double> answered;
  double wakeIn = -1;
  if (timeSource_ && (sceneShown_ || frameRequested_)) {
    // The answer serves the frame it leads to: the host is asked once per frame.
    double t = WallClockSeconds();
    ComPtr<ITimeSource> source = timeSource_;
    if (hr::Succeeded(source->GetTime(&t)) && std::isfinite(t)) {
      answered = t;
      if (!lastTime_ || t != *lastTime_) render = true;
    }
  } else if (!timeSource_ && sceneShown_ && animating(&wakeIn)) {
    render = true;
  }
  bool loadingOnly = !render && pending > 0;
  if (render || loadingOnly) {
    frameRequested_ = false;
    renderFrame(answered);
    pollMs_ = kPollMinMs;
    schedule(loadingOnly ? std::max<int>(framePacing_, kLoadingFrameMs) : framePacing_);
    return;
  }
  if (timeSource_ && sceneShown_) {
    // The host's time stands still: ask again soon, less often the longer it stays.
    schedule(pollMs_);
    pollMs_ = std::min(pollMs_ * 2, kPollMaxMs);
  } else if (wakeIn >= 0) {
    schedule(static_cast<int>(std::min(wakeIn * 1000.0 + 1, 1000.0)));
  }
  // Otherwise nothing moves: sleep until a change asks for a frame.
}

void Control::collectTimeNodes() {
  timeNodes_.clear();
  timeNodesPending_ = world_->pendingRequests() + (renderer_ ? renderer_->PendingResources() : 0);
  timeNodesFrame_ = frames_;
  std::unordered_set<Node*> seen;
  std::vector<Node*> stack;
  for (const NodePtr& r : world_->rootNodes()) stack.push_back(r.get());
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (!n || !seen.insert(n).second) continue;
    if (n->kind() == NodeKind::TimeSensor || n->kind() == NodeKind::MovieTexture ||
        n->kind() == NodeKind::AudioClip)
      timeNodes_.push_back(n->weak_from_this());
    if (n->kind() == NodeKind::Proto) {
      for (const NodePtr& b : static_cast<ProtoInstanceNode*>(n)->body()) stack.push_back(b.get());
    }
    if (n->kind() == NodeKind::Inline) {
      for (const NodePtr& c : static_cast<InlineNode*>(n)->children) stack.push_back(c.get());
    }
    const NodeType& type = n->nodeType();
    for (int i = 0; i < type.fieldCount(); ++i) {
      if (!type.decl(i).hasValue()) continue;
      FieldRef f = n->field(i);
      if (f.type == FieldType::SFNode) stack.push_back(f.as<SFNode>().get());
      else if (f.type == FieldType::MFNode)
        for (const NodePtr& c : f.as<MFNode>()) stack.push_back(c.get());
    }
  }
}

bool Control::animating(double* wakeIn) {
  *wakeIn = -1;
  double now = world_->started() ? world_->now() : WallClockSeconds();
  bool active = false;
  for (const auto& weak : timeNodes_) {
    NodePtr n = weak.lock();
    if (!n) continue;
    double start = 0, stop = 0;
    bool running = false, enabled = true;
    if (auto* ts = As<TimeSensorNode>(n.get())) {
      running = ts->isActive;
      enabled = ts->enabled;
      start = ts->startTime;
      stop = ts->stopTime;
    } else if (auto* mt = As<MovieTextureNode>(n.get())) {
      running = mt->isActive;
      start = mt->startTime;
      stop = mt->stopTime;
    } else if (auto* ac = As<AudioClipNode>(n.get())) {
      running = ac->isActive;
      start = ac->startTime;
      stop = ac->stopTime;
    }
    if (!enabled) continue;
    if (running || !world_->started()) {
      // Before the first frame every sensor may start at once.
      active = active || running;
      if (!world_->started()) active = true;
      continue;
    }
    if (start > now && (stop <= start || stop > now)) {
      double in = start - now;
      if (*wakeIn < 0 || in < *wakeIn) *wakeIn = in;
    }
  }
  return active;
}

// --- input -----------------------------------------------------------------------------------------

namespace {
// The navigator's button for the window's button bit, none for another.
std::optional<Navigator::Button> NavButton(int button) {
  if (button == 1) return Navigator::Button::Left;
  if (button == 2) return Navigator::Button::Right;
  if (button == 4) return Navigator::Button::Middle;
  return std::nullopt;
}
// The window's integer positions are the pixels' top-left corners.
constexpr double kPixelCentre = 0.5;
}  // namespace

void Control::pointerPressed(int x, int y, int button, unsigned modifiers) {
  pressX_ = x;
  pressY_ = y;
  pressButton_ = button;
  // With the control's own menu a right click is the menu's, not the scene's.
  if (button == 2 && contextMenu_) return;
  if (auto b = NavButton(button)) {
    ComPtr<IControl> keep(this);
    nav_->pointerPress(*b, x + kPixelCentre, y + kPixelCentre, modifiers);
    // A left press over a sensor or Anchor activates it.
    if (button == 1) {
      NodePtr n = nav_->currentObject();
      pressedObject_ = n ? n->weak_from_this() : std::weak_ptr<Node>();
    }
    requestFrame();
  }
}

void Control::pointerReleased(int x, int y, int button) {
  bool click = button == 1 && pressButton_ == 1 && std::abs(x - pressX_) <= 3 && std::abs(y - pressY_) <= 3;
  pressButton_ = 0;
  ComPtr<IControl> keep(this);
  if (!(button == 2 && contextMenu_)) {
    if (auto b = NavButton(button)) {
      nav_->pointerRelease(*b, x + kPixelCentre, y + kPixelCentre);
      requestFrame();
    }
  }
  if (click) {
    NodePtr pressed = pressedObject_.lock();
    clickActivated_ = pressed.get();
    auto copy = events_;
    for (auto& e : copy) e->OnClick();
    clickActivated_ = nullptr;
  }
  pressedObject_.reset();
}

void Control::pointerMoved(int x, int y, int buttons) {
  bool wasOver = nav_->overSensor();
  ComPtr<IControl> keep(this);
  nav_->pointerMove(x + kPixelCentre, y + kPixelCentre);
  // A drag moves the camera or a sensor; over a sensor the scene may answer the move.
  if (buttons != 0 || wasOver || nav_->overSensor()) requestFrame();
}

void Control::pointerLeft() {
  ComPtr<IControl> keep(this);
  nav_->pointerLeave();
  requestFrame();
}

void Control::wheelTurned(double notches) {
  if (notches == 0) return;
  nav_->wheel(notches);
  requestFrame();
}

void Control::keyChanged(int key, bool down) {
  std::optional<Navigator::Key> k;
  switch (key) {
    case Qt::Key_Up: k = Navigator::Key::Up; break;
    case Qt::Key_Down: k = Navigator::Key::Down; break;
    case Qt::Key_Left: k = Navigator::Key::Left; break;
    case Qt::Key_Right: k = Navigator::Key::Right; break;
    default: return;
  }
  if (down) nav_->keyPress(*k);
  else nav_->keyRelease(*k);
  requestFrame();
}

// --- console -----------------------------------------------------------------------------------------

void Control::onConsoleMessage(const ConsoleMessage& m) {
  std::string line = FormatMessage(m);
  consoleText_ += line;
  consoleText_ += '\n';
  if (console_) console_->append(line);
  if (m.severity == Severity::Error && !quietErrors_) {
    if (ConsoleWindow* w = consoleWindow(true)) w->show();
  }
}

ConsoleWindow* Control::consoleWindow(bool create) {
  if (!console_ && create && qobject_cast<QApplication*>(QCoreApplication::instance())) {
    console_ = new ConsoleWindow(this);
    console_->setText(consoleText_);
  }
  return console_.data();
}

void Control::setConsoleCaption(const std::string& caption) {
  consoleCaption_ = caption;
  if (console_) console_->setWindowTitle(QString::fromStdString(caption));
}

void Control::consoleWindowGone() { console_ = nullptr; }

ConsoleObject::ConsoleObject(Control* control) : control_(control) { control_->AddRef(); }
ConsoleObject::~ConsoleObject() { control_->Release(); }

HResult ConsoleObject::IsVisible(bool* visible) {
  if (!visible) return hr::E_POINTER;
  ConsoleWindow* w = control_->consoleWindow(false);
  *visible = w && w->isVisible();
  return hr::S_OK;
}

HResult ConsoleObject::SetVisible(bool visible) {
  return control_->SetConsoleState(visible ? kConsoleShown : kConsoleHidden);
}

HResult ConsoleObject::SetCaption(const char* caption) {
  if (!caption) return hr::E_POINTER;
  control_->setConsoleCaption(caption);
  return hr::S_OK;
}

HResult ConsoleObject::GetText(std::string* text) {
  if (!text) return hr::E_POINTER;
  *text = control_->consoleText();
  return hr::S_OK;
}

HResult ConsoleObject::GetWindow(QWidget** window) {
  if (!window) return hr::E_POINTER;
  *window = control_->consoleWindow(true);
  return *window ? hr::S_OK : hr::E_FAIL;
}

}  // namespace pavonix::browser
