/*
 * Loads the control's library, creates the control through its exported factory and forwards the
 * program's calls to it. Make connects the two sides: the control gets a CHostSite to ask for host
 * settings and an Events object that passes its notifications to the wrapper's callbacks. Destroy
 * undoes those links before it releases the control. Without a control, setters do nothing and
 * getters return their fallback, so callers needn't test first.
 */
#include "host/control/pavonix.h"

#include <QWidget>

#include <dlfcn.h>

#include <map>
#include <vector>

#include "host/control/controlregistration.h"
#include "stringtable.h"

using namespace pavonix;

namespace {

// Libraries stay loaded until the program ends (the control's windows and objects may
// outlive any one wrapper); one handle per path.
void* LoadLibraryOnce(const std::string& path, std::string* error) {
  // Only successful loads are remembered, so a path that failed is tried again on the next call.
  static std::map<std::string, void*> loaded;
  auto it = loaded.find(path);
  if (it != loaded.end()) return it->second;
  // RTLD_NOW makes an unresolved function fail here, with a text from dlerror, rather than at its
  // first call. RTLD_LOCAL keeps the library's symbols out of the global scope, so the factory has
  // to be looked up through this handle.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    if (error) *error = dlerror();
    return nullptr;
  }
  loaded.emplace(path, h);
  return h;
}

}  // namespace

// --- site --------------------------------------------------------------------------------------

CHostSite::CHostSite() = default;

HResult CHostSite::QueryService(InterfaceId service, InterfaceId id, void** out) {
  if (!out) return hr::E_POINTER;
  *out = nullptr;
  // Only the service id is restricted; the interface id goes on to QueryInterface, which decides
  // whether the site supports it. *out is already null, so a refusal leaves no stale pointer.
  if (service != iid::HostSettings) return hr::E_NOINTERFACE;
  return QueryInterface(id, out);
}

HResult CHostSite::GetAppKeyPath(std::string* path) {
  if (!path) return hr::E_POINTER;
  std::string key = LoadResString(129);
  // A missing string is reported as a failure and *path stays as it was, so the control never
  // receives an empty key path as a success.
  if (key.empty()) return hr::E_OUTOFMEMORY;
  *path = key;
  return hr::S_OK;
}

// --- events ------------------------------------------------------------------------------------

class CPavonix::Events final : public ComObject<IControlEvents> {
 public:
  explicit Events(CPavonix* owner) : owner_(owner) {}
  // Cuts the plain pointer back to the wrapper. If the control still holds a reference to this
  // object after the wrapper is gone, later events find null and are dropped.
  void Detach() { owner_ = nullptr; }
  void OnClick() override {
    // The callback is looked up at each event, so it may be set or replaced after the control was
    // made; an empty one is skipped.
    if (owner_ && owner_->onClick) owner_->onClick();
  }
  void OnSceneChanged(bool loaded) override {
    if (owner_ && owner_->onSceneChanged) owner_->onSceneChanged(loaded);
  }
  void OnSceneUnloaded() override {
    if (owner_ && owner_->onSceneUnloaded) owner_->onSceneUnloaded();
  }

 private:
  // Private, because the reference count ends this object's life; owners call Release, not delete.
  ~Events() override = default;
  CPavonix* owner_;
};

// --- wrapper -----------------------------------------------------------------------------------

CPavonix::CPavonix() = default;
CPavonix::~CPavonix() { Destroy(); }

// Does nothing when a control exists, so Create after CreateHeadless gives a window to the same
// control. The members are assigned only once the factory has delivered a control, so a failure
// before that leaves no half-made state for Destroy.
bool CPavonix::Make(std::string* error) {
  if (control_) return true;
  std::string path;
  if (!RegisteredControlPath(&path)) {
    if (error) *error = "the browser control is not registered";
    return false;
  }
  void* h = LoadLibraryOnce(path, error);
  if (!h) return false;
  auto fn = reinterpret_cast<CreateObjectFn>(dlsym(h, kCreateObjectExport));
  if (!fn) {
    if (error) *error = path + " has no " + kCreateObjectExport;
    return false;
  }
  void* p = nullptr;
  if (hr::Failed(fn(ClassId::Control, &p)) || !p) {
    if (error) *error = "the browser control could not be made";
    return false;
  }
  library_ = h;
  create_ = fn;
  control_ = static_cast<IControl*>(p);
  void* sp = nullptr;
  // The provider is optional: without it Make still succeeds, and Service returns null pointers.
  if (hr::Succeeded(control_->QueryInterface(iid::ServiceProvider, &sp))) provider_ = static_cast<IServiceProvider*>(sp);
  // The wrapper keeps its own reference to the site and to the event sink, and gives both back in
  // Destroy.
  site_ = new CHostSite;
  control_->SetClientSite(site_);
  events_ = new Events(this);
  control_->Advise(events_);
  return true;
}

bool CPavonix::Create(QWidget* parent, std::string* error) {
  if (!Make(error)) return false;
  QWidget* w = nullptr;
  if (hr::Failed(control_->CreateControlWindow(parent, &w)) || !w) {
    if (error) *error = "the browser control has no window";
    // Releases the control that Make produced, so IsCreated is false after a failed Create.
    Destroy();
    return false;
  }
  window_ = w;
  window_->setObjectName("Pavonix");
  window_->setGeometry(0, 0, 64, 64);
  window_->show();
  return true;
}

bool CPavonix::CreateHeadless(std::string* error) {
  if (!Make(error)) return false;
  control_->SetExtent(64, 64);
  return true;
}

// Events are cut off first, so none reaches the wrapper while the rest is taken apart, and the
// control goes last because the earlier steps still call it. A second call returns at once, which
// lets the destructor follow an explicit Destroy. create_ stays set, and remains usable because
// the library is never unloaded.
void CPavonix::Destroy() {
  if (!control_) return;
  if (events_) {
    control_->Unadvise(events_);
    events_->Detach();
    events_->Release();
    events_ = nullptr;
  }
  control_->SetClientSite(nullptr);
  if (site_) site_->Release();
  site_ = nullptr;
  if (provider_) provider_->Release();
  provider_ = nullptr;
  control_->Release();  // the last reference also takes its window down
  control_ = nullptr;
  window_ = nullptr;
}

std::string CPavonix::GetSceneUrl() const {
  std::string s;
  if (control_) control_->GetSceneUrl(&s);
  return s;
}
void CPavonix::SetSceneUrl(const std::string& url) {
  if (control_) control_->SetSceneUrl(url.c_str());
}
ComPtr<IBrowser> CPavonix::GetBrowser() const {
  ComPtr<IBrowser> b;
  if (control_) control_->GetBrowser(b.put());
  return b;
}

// Name is pasted into both the wrapper's and the control's method names, so the two must match:
// Collision gives GetCollision and SetCollision. The control's result is ignored; v starts as the
// fallback, which is returned if the call doesn't write it.
#define CPAVONIX_PROPERTY(Name, Type, fallback)            \
  Type CPavonix::Get##Name() const {                       \
    Type v = fallback;                                     \
    if (control_) control_->Get##Name(&v);                 \
    return v;                                              \
  }                                                        \
  void CPavonix::Set##Name(Type v) {                       \
    if (control_) control_->Set##Name(v);                  \
  }
CPAVONIX_PROPERTY(BackColor, std::int32_t, 0)
CPAVONIX_PROPERTY(Collision, bool, false)
CPAVONIX_PROPERTY(Headlight, bool, false)
CPAVONIX_PROPERTY(ShowHiddenViewpoints, bool, false)
CPAVONIX_PROPERTY(ConsoleState, short, kConsoleHidden)
#undef CPAVONIX_PROPERTY

short CPavonix::GetFramePacing() const {
  short ms = 0;
  if (control_) control_->GetFramePacing(&ms);
  return ms;
}
void CPavonix::SetFramePacing(short milliseconds) {
  if (control_) control_->SetFramePacing(milliseconds);
}
void CPavonix::SetQuietErrors(bool on) {
  if (control_) control_->SetQuietErrors(on);
}
void CPavonix::SetContextMenu(bool on) {
  if (control_) control_->SetContextMenu(on);
}

// Getters only, with an empty string as the fallback. The two setters are written out below
// because they pass a C string.
#define CPAVONIX_TEXT(Name)                                \
  std::string CPavonix::Get##Name() const {                \
    std::string s;                                         \
    if (control_) control_->Get##Name(&s);                 \
    return s;                                              \
  }
CPAVONIX_TEXT(NavigationStyles)
CPAVONIX_TEXT(NavigationTypes)
CPAVONIX_TEXT(NavigationStyle)
CPAVONIX_TEXT(NavigationType)
#undef CPAVONIX_TEXT

void CPavonix::SetNavigationStyle(const std::string& word) {
  if (control_) control_->SetNavigationStyle(word.c_str());
}
void CPavonix::SetNavigationType(const std::string& word) {
  if (control_) control_->SetNavigationType(word.c_str());
}
void CPavonix::CameraCommand(const std::string& command) {
  if (control_) control_->CameraCommand(command.c_str());
}
void CPavonix::Refresh() {
  if (control_) control_->Refresh();
}

bool CPavonix::LoadSceneFromBytes(const void* bytes, std::size_t size, std::string* title) {
  // The stream's Write takes a 32-bit count, so a larger size is refused rather than cut short by
  // the cast.
  if (!control_ || !create_ || size > 0xFFFFFFFFu) return false;
  auto service = Service<ISceneService>(iid::SceneService);
  ComPtr<IWorld> world;
  if (!service || hr::Failed(service->GetWorld(world.put())) || !world) return false;
  void* p = nullptr;
  if (hr::Failed(create_(ClassId::MemoryStream, &p)) || !p) return false;
  // Attach takes over the factory's reference, so the stream is released on each return path
  // below.
  auto stream = ComPtr<IStream>::Attach(static_cast<IStream*>(p));
  // Rewinds after writing, so the world reads from the first byte.
  if (hr::Failed(stream->Write(bytes, static_cast<std::uint32_t>(size))) || hr::Failed(stream->Seek(0)))
    return false;
  world->PrepareLoad();
  std::vector<char> buffer(256);
  std::uint32_t got = static_cast<std::uint32_t>(buffer.size());
  HResult r = world->LoadFromStream(stream.get(), buffer.data(), &got);
  // The title didn't fit in 256 bytes and got now holds the size needed: for 300, the buffer grows
  // to 300 and the load runs once more. A second failure of any kind returns false and leaves
  // *title alone.
  if (r == kErrorBufferTooSmall) {
    buffer.resize(got);
    r = world->LoadFromStream(stream.get(), buffer.data(), &got);
  }
  if (hr::Failed(r)) return false;
  if (title) *title = buffer.data();
  return true;
}
