#include "control.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pavonix/render/context.h"
#include "pavonix/vrml/nodes.h"
#include "bounds.h"
#include "pages.h"
#include "windows.h"
#ifdef PAVONIX_HAVE_SCRIPT
#include "pavonix/script/ecmascript.h"
#endif

namespace pavonix::browser {

namespace {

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

// --- life --------------------------------------------------------------------------------

Control::Control() {
  hooks_.push_back(static_cast<IRenderHook*>(this));
#ifdef PAVONIX_HAVE_SCRIPT
  auto scripts = std::make_unique<EcmaScriptEngine>();
  BrowserHooks hooks;
  // A script's Browser.loadURL acts after the running event, never inside it.
  hooks.loadUrl = [this](const MFString& url, const MFString&) {
    if (url.empty()) return;
    std::string target = ResolveUrl(world_->url(), url.front());
    if (!world_->mayOpen(target)) return;
    QTimer::singleShot(0, scheduler_.context(), [this, target] { SetSceneUrl(target.c_str()); });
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
  scheduler_.stop();
  for (IRenderHook* h : hooks_)
    if (h != static_cast<IRenderHook*>(this)) h->Release();
  delete widget_.data();
  console_.closeWindow();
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
  ++generation_;
  nav_.reset();  // the viewer goes before its world
  auto w = std::make_unique<World>();
  if (loader_) w->setResourceLoader(loader_.get());
  if (scripts_) w->setScriptEngine(scripts_.get());
  if (props_.randomSeed) w->setRandomSeed(*props_.randomSeed);
  w->setTrustedSites(props_.trustedSites);
  w->console().setListener([this](const ConsoleMessage& m) { console_.add(m, props_.quietErrors); });
  // A script's Browser.replaceWorld swaps the content within this world.
  w->setReplacedHandler([this] { worldReplaced(); });
  world_ = std::move(w);
  nav_ = std::make_unique<Navigator>(*world_);
  nav_->setViewportSize(width_, height_);
  nav_->setCollision(props_.collision);
  // An Anchor's world opens after the click is done (the navigator is still inside it).
  nav_->setAnchorHandler([this](const AnchorRequest& r) {
    AnchorRequest copy = r;
    QTimer::singleShot(0, scheduler_.context(), [this, copy] { openAnchor(copy); });
  });
  readNavigator();
  scheduler_.worldChanged();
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
  scheduler_.schedule(0);
  return hr::S_OK;
}

void Control::sceneArrived(bool ok) {
  loading_ = false;
  sceneShown_ = ok;
  if (ok) readSceneDefaults();
  fireSceneChanged(ok);
  requestFrame();
}

void Control::openAnchor(const AnchorRequest& request) {
  // Only another world is opened here; any other document is left alone.
  for (const std::string& url : request.resolvedUrl) {
    if (NamesWorld(url)) {
      if (!world_->mayOpen(url)) return;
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
  return scheduler_.renderNow() ? hr::S_OK : hr::E_FAIL;
}

HResult Control::SetUpdates(int value, int* old) {
  scheduler_.setUpdates(value, old);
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
  input_.forgetPress();
  readSceneDefaults();
}

HResult Control::GetCurrentObject(ICurrentObject** object) {
  if (!object) return hr::E_POINTER;
  *object = nullptr;
  NodePtr n = nav_->currentObject();
  if (!n) return hr::S_FALSE;
  *object = new CurrentObject(this, objectFor(n.get()));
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
  scheduler_.setTimeSource(source);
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
  options.backColor = {static_cast<float>(props_.backColor & 0xFF) / 255.0f,
                       static_cast<float>((props_.backColor >> 8) & 0xFF) / 255.0f,
                       static_cast<float>((props_.backColor >> 16) & 0xFF) / 255.0f};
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

bool Control::renderFrameAt(double t) {
  nav_->setViewportSize(width_, height_);
  nav_->advanceTo(t);  // the camera's step, then the world's cascade with the sensors
  afterReplacement();
  readNavigator();
  std::uint32_t flags = kHookFramePass;
  if (viewFlags_ & kViewAccumulate) flags |= kHookAccumulate;
  if (props_.headlight) flags |= kHookHeadlight;
  drewFramePass_ = false;
  runHooks(flags);
  if (!drewFramePass_) return haveFrame_;
  ++frames_;
  if (widget_) widget_->frameReady();
  auto sinks = sinks_;
  for (auto& s : sinks) s->OnFrameRendered();
  return true;
}

// --- schedule ------------------------------------------------------------------------------------

bool Control::prepareFrame() {
  afterReplacement();
  if (!loading_) return true;
  World::LoadState state = world_->loadState();
  if (state != World::LoadState::Loaded && state != World::LoadState::Failed) {
    scheduler_.schedule(10);
    return false;
  }
  sceneArrived(state == World::LoadState::Loaded);
  return true;
}

int Control::pendingLoads() const {
  return world_->pendingRequests() + (renderer_ ? renderer_->PendingResources() : 0);
}

// --- events ----------------------------------------------------------------------------------------

void Control::fireClick() {
  auto copy = events_;
  for (auto& e : copy) e->OnClick();
}

}  // namespace pavonix::browser
