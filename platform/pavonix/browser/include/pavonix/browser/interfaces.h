// The Pavonix browser control as its host sees it: the control object with its
// properties, methods and events, the interfaces reached from it, and the objects the
// host hands to it. Everything here is an abstract interface (no code of the library is
// needed to include it), so a host can load libpavonix.so at run time and reach the
// control through the one factory export below.
//
// Conventions: every interface derives from pavonix::IUnknown; interface ids from 0x40
// up belong to the control (the engine core uses the ids below that). Objects start
// with a reference count of 1 and belong to whoever asked for them. Out-parameters that
// are interfaces carry one reference the caller releases. Results are HResults;
// negative means failure and the caller skips its step.
#pragma once

#include <cstdint>
#include <string>

#include "pavonix/vrml/com.h"
#include "pavonix/vrml/loader.h"

class QWidget;

namespace pavonix {

namespace iid {
inline constexpr InterfaceId Control = static_cast<InterfaceId>(0x40);
inline constexpr InterfaceId ServiceProvider = static_cast<InterfaceId>(0x41);
inline constexpr InterfaceId Browser = static_cast<InterfaceId>(0x42);
inline constexpr InterfaceId RenderTarget = static_cast<InterfaceId>(0x43);
inline constexpr InterfaceId EventSource = static_cast<InterfaceId>(0x44);
inline constexpr InterfaceId SceneService = static_cast<InterfaceId>(0x45);
inline constexpr InterfaceId World = static_cast<InterfaceId>(0x46);
inline constexpr InterfaceId RenderView = static_cast<InterfaceId>(0x47);
inline constexpr InterfaceId RenderHook = static_cast<InterfaceId>(0x48);
inline constexpr InterfaceId UpdateLock = static_cast<InterfaceId>(0x49);
inline constexpr InterfaceId Console = static_cast<InterfaceId>(0x4A);
inline constexpr InterfaceId Window = static_cast<InterfaceId>(0x4B);
inline constexpr InterfaceId Node = static_cast<InterfaceId>(0x4C);
inline constexpr InterfaceId Field = static_cast<InterfaceId>(0x4D);
inline constexpr InterfaceId StringField = static_cast<InterfaceId>(0x4E);
inline constexpr InterfaceId FieldCollection = static_cast<InterfaceId>(0x4F);
inline constexpr InterfaceId NodeList = static_cast<InterfaceId>(0x50);
inline constexpr InterfaceId Stream = static_cast<InterfaceId>(0x51);
inline constexpr InterfaceId TimeSource = static_cast<InterfaceId>(0x52);
inline constexpr InterfaceId FrameSink = static_cast<InterfaceId>(0x53);
inline constexpr InterfaceId HostSettings = static_cast<InterfaceId>(0x54);
inline constexpr InterfaceId ControlEvents = static_cast<InterfaceId>(0x55);
inline constexpr InterfaceId CurrentObject = static_cast<InterfaceId>(0x56);
inline constexpr InterfaceId PropertyPage = static_cast<InterfaceId>(0x57);
inline constexpr InterfaceId PropertyPageSite = static_cast<InterfaceId>(0x58);
inline constexpr InterfaceId ConsoleLog = static_cast<InterfaceId>(0x59);
}  // namespace iid

// A buffer given to IWorld::LoadFromStream was too small; *size holds the size needed.
inline constexpr HResult kErrorBufferTooSmall = static_cast<HResult>(0x8007007Au);

// --- objects the host gives the control ------------------------------------------------

// Asked for the scene time before every frame. *t holds the control's own proposal
// (seconds since 1970 from the system clock); the world is rendered at the time the
// host leaves in *t.
class ITimeSource : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::TimeSource;
  virtual HResult GetTime(double* t) = 0;
};

// Told about frames. The first two are notifications the control never needs answered
// (hosts return E_NOTIMPL); OnFrameRendered runs after every frame, once its pixels are
// in the render target.
class IFrameSink : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::FrameSink;
  virtual HResult OnViewChange() = 0;
  virtual HResult OnClose() = 0;
  virtual HResult OnFrameRendered() = 0;
};

// The host's settings: the registry path (below the user hive) of the host application's
// key. E_OUTOFMEMORY when the text can't be made.
class IHostSettings : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::HostSettings;
  virtual HResult GetAppKeyPath(std::string* path) = 0;
};

// QueryService: asks an object for a service by id, answered as interface `iid`.
class IServiceProvider : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::ServiceProvider;
  virtual HResult QueryService(InterfaceId service, InterfaceId iid, void** out) = 0;
};

// The control's events.
class IControlEvents : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::ControlEvents;
  virtual void OnClick() = 0;
  // Loading a scene ended; loaded false: no scene is shown.
  virtual void OnSceneChanged(bool loaded) = 0;
  // The scene went away.
  virtual void OnSceneUnloaded() = 0;
};

// --- render path ------------------------------------------------------------------------

// Render hook flags. A frame the control renders on its own schedule calls the hooks of
// the world with kHookFramePass set; after a hook drew such a pass the frame-rendered
// sinks are told. A pass without it (extra passes asked through IWorld::RenderPass, or
// a frame pass whose bit a hook cleared) draws the same way but tells nobody.
inline constexpr std::uint32_t kHookAccumulate = 0x8000;  // the pass joins the running average
inline constexpr std::uint32_t kHookFramePass = 0x0400;
inline constexpr std::uint32_t kHookHeadlight = 0x0100;   // the headlight lights this pass

// One render pass of the world. The control's own hook draws; a host may interpose its
// own hook (remove the control's, install its own) and forward to the control's with
// other flags. Returns 1 when it drew, 0 when it did not.
class IRenderHook : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::RenderHook;
  virtual HResult Render(std::uint32_t flags) = 0;
};

// View flags of the control's renderer.
inline constexpr std::uint32_t kViewAccumulate = 0x8000;  // passes average into one frame

class IRenderView : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::RenderView;
  // flags = (flags & ~mask) | (value & mask).
  virtual HResult SetFlags(std::uint32_t mask, std::uint32_t value) = 0;
  virtual HResult GetFlags(std::uint32_t* flags) = 0;
};

// The off-screen frame.
class IRenderTarget : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::RenderTarget;
  // The control's window (null when the control has none yet).
  virtual HResult GetWindow(QWidget** window) = 0;
  // The last frame: bottom-up rows, `stride` bytes each, at `bpp` (32: B, G, R, A) bits;
  // exactly as large as the control's window. Valid until the next frame or resize.
  // E_FAIL before the first frame.
  virtual HResult GetFrame(const std::uint8_t** bits, int* stride, int* width, int* height,
                           int* bpp) = 0;
};

// Advise/unadvise sinks by the interface they implement (iid::FrameSink).
class IEventSource : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::EventSource;
  virtual HResult Advise(InterfaceId iid, IUnknown* sink) = 0;
  virtual HResult Unadvise(InterfaceId iid, IUnknown* sink) = 0;
};

// --- nodes and fields -------------------------------------------------------------------

// One field of a node. Values set are staged on the node and reach the world when the
// node is committed (as events for eventIns and exposedFields, as plain values for
// fields of a node that is not in the scene yet).
class IField : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::Field;
  // SFBool. For set_bind (an eventIn with no value) the staged value, else whether the
  // node is bound.
  virtual HResult GetBool(bool* value) = 0;
  virtual HResult SetBool(bool value) = 0;
  // Sets entry `index` of an SFColor (index 0) or MFColor field, growing it as needed.
  virtual HResult SetColor(int index, float r, float g, float b) = 0;
  virtual HResult GetType(int* fieldType) = 0;  // a pavonix::FieldType value
};

// Answered by a field of type SFString.
class IStringField : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::StringField;
  virtual HResult GetValue(std::string* value) = 0;
};

class IFieldCollection : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::FieldCollection;
  virtual HResult GetCount(int* count) = 0;
  // The field with this name (E_INVALIDARG when the node has none).
  virtual HResult Item(const char* name, IField** field) = 0;
};

class INode : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::Node;
  virtual HResult GetTypeName(std::string* name) = 0;
  virtual HResult GetField(const char* name, IField** field) = 0;
  virtual HResult GetFields(IFieldCollection** fields) = 0;
  // Delivers every staged value to the world.
  virtual HResult Commit() = 0;
};

// Nodes in order; items are 1-based.
class INodeList : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::NodeList;
  virtual HResult GetCount(int* count) = 0;
  virtual HResult Item(int index, INode** node) = 0;
};

// --- browser, scene, world ---------------------------------------------------------------

// What the pointer is over (an Anchor or a TouchSensor's geometry); Activate does what a
// click on it does.
class ICurrentObject : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::CurrentObject;
  virtual HResult GetNode(INode** node) = 0;
  virtual HResult Activate() = 0;
};

class IBrowser : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::Browser;
  // S_FALSE and null when the pointer is over nothing that can be activated.
  virtual HResult GetCurrentObject(ICurrentObject** object) = 0;
  // Every Viewpoint of the world in the order it was read. The same viewpoint is always
  // the same INode pointer while the world lasts.
  virtual HResult GetViewpoints(INodeList** list) = 0;
  // S_FALSE and null when none is bound.
  virtual HResult GetBoundViewpoint(INode** viewpoint) = 0;
  virtual HResult BindViewpoint(INode* viewpoint) = 0;
  // The time source asked before every frame; null: the control's own clock.
  virtual HResult SetTimeSource(ITimeSource* source) = 0;
};

// A byte stream (the control's memory stream, or the host's own).
class IStream : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::Stream;
  virtual HResult Read(void* buffer, std::uint32_t size, std::uint32_t* read) = 0;
  virtual HResult Write(const void* bytes, std::uint32_t size) = 0;
  virtual HResult Seek(std::uint64_t position) = 0;
};

class IWorld : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::World;
  // Ends the current scene (no events fired) and readies an empty world for a load.
  virtual HResult PrepareLoad() = 0;
  // Reads a whole scene (text or gzip) from the stream's position to its end. The buffer
  // receives the scene's title (its WorldInfo title, else empty) with a terminating
  // zero; when *size is too small the result is kErrorBufferTooSmall with *size set to
  // what is needed, and calling again with the same stream and a larger buffer only
  // fills it. E_FAIL when nothing could be read (the console says why). Fires no event.
  virtual HResult LoadFromStream(IStream* stream, char* buffer, std::uint32_t* size) = 0;
  virtual HResult AddRenderHook(IRenderHook* hook) = 0;
  virtual HResult RemoveRenderHook(IRenderHook* hook) = 0;
  // Renders one extra pass at the current scene time with the view's flags, drawing
  // `background` (any Background node of the world, bound or not; null: the bound one)
  // and, when `light` is a DirectionalLight that is on, the headlight. Tells no frame
  // sink. E_INVALIDARG for a node that is no Background (or DirectionalLight) of the
  // current world.
  virtual HResult RenderPass(IRenderView* view, INode* background, INode* light) = 0;
  // S_FALSE and null when the world binds no Background.
  virtual HResult GetBoundBackground(INode** background) = 0;
};

class ISceneService : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::SceneService;
  virtual HResult GetWorld(IWorld** world) = 0;
  // A new node of a built-in type, part of the current world but of no scene graph.
  // flags: 1 = default values (the only form).
  virtual HResult CreateNode(const char* typeName, int flags, INode** node) = 0;
  virtual HResult GetResourceLoader(IResourceLoader** loader) = 0;
  virtual HResult SetResourceLoader(IResourceLoader* loader) = 0;
};

// --- control services ---------------------------------------------------------------------

// Batches changes: SetUpdates(0, &old) before changes, SetUpdates(old, null) after.
// While the value is 0 property changes render nothing; restoring a non-zero value
// renders once when anything changed meanwhile.
class IUpdateLock : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::UpdateLock;
  virtual HResult SetUpdates(int value, int* old) = 0;
};

// A top-level window of the control (the console). Null without a desktop.
class IWindow : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::Window;
  virtual HResult GetWindow(QWidget** window) = 0;
};

// The console window listing the world's messages. Answers IWindow too.
class IConsole : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::Console;
  virtual HResult IsVisible(bool* visible) = 0;
  virtual HResult SetVisible(bool visible) = 0;
  virtual HResult SetCaption(const char* caption) = 0;
  // Every message so far, one "url:line:column: severity: text" line each.
  virtual HResult GetText(std::string* text) = 0;
};

// Answered by the console object: messages of the host's own about the world (a
// download the host refused or could not make, with its reason) join the world's.
class IConsoleLog : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::ConsoleLog;
  // `url` may be empty; an error counts and shows like the world's own errors.
  virtual HResult AddMessage(const char* url, bool error, const char* text) = 0;
};

// Console states.
inline constexpr short kConsoleHidden = 1;
inline constexpr short kConsoleShown = 2;

// The control object. It also answers IServiceProvider (services: Browser,
// RenderTarget, SceneService, RenderView, Console, and EventSource on the browser),
// IUpdateLock and IRenderHook (its own hook).
class IControl : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::Control;
  // The host site; its services (IHostSettings) are asked for at once.
  virtual HResult SetClientSite(IServiceProvider* site) = 0;
  virtual HResult Advise(IControlEvents* events) = 0;
  virtual HResult Unadvise(IControlEvents* events) = 0;
  // The control's window as a child of parent (made once; later calls reparent it).
  virtual HResult CreateControlWindow(QWidget* parent, QWidget** window) = 0;
  // Size of the render target when the control has no window (a window sets it itself).
  virtual HResult SetExtent(int width, int height) = 0;

  // Properties.
  virtual HResult GetSceneUrl(std::string* url) = 0;
  // Loads the scene (through the resource loader); a single space means no scene.
  virtual HResult SetSceneUrl(const char* url) = 0;
  virtual HResult GetBrowser(IBrowser** browser) = 0;
  // 0x00BBGGRR; the colour behind a world without a Background.
  virtual HResult GetBackColor(std::int32_t* color) = 0;
  virtual HResult SetBackColor(std::int32_t color) = 0;
  virtual HResult GetCollision(bool* on) = 0;
  virtual HResult SetCollision(bool on) = 0;
  virtual HResult GetHeadlight(bool* on) = 0;
  virtual HResult SetHeadlight(bool on) = 0;
  virtual HResult GetShowHiddenViewpoints(bool* on) = 0;
  virtual HResult SetShowHiddenViewpoints(bool on) = 0;
  virtual HResult GetConsoleState(short* state) = 0;
  virtual HResult SetConsoleState(short state) = 0;
  // Least milliseconds between two frames the control starts on its own schedule;
  // 0: the next frame starts as soon as the last one is done. 16 until set.
  virtual HResult GetFramePacing(short* milliseconds) = 0;
  virtual HResult SetFramePacing(short milliseconds) = 0;
  // TRUE: scene errors only go to the console. FALSE (until set): the console window
  // opens by itself when a scene reports an error.
  virtual HResult GetQuietErrors(bool* on) = 0;
  virtual HResult SetQuietErrors(bool on) = 0;
  // TRUE (until set): a right click in the control's window opens its own menu of
  // navigation types, viewpoints and the headlight. FALSE: right clicks go to the scene.
  virtual HResult GetContextMenu(bool* on) = 0;
  virtual HResult SetContextMenu(bool on) = 0;
  // Words joined by "|": the navigation types the bound NavigationInfo allows, and the
  // styles the current type has.
  virtual HResult GetNavigationStyles(std::string* words) = 0;
  virtual HResult GetNavigationTypes(std::string* words) = 0;
  virtual HResult GetNavigationStyle(std::string* word) = 0;
  virtual HResult SetNavigationStyle(const char* word) = 0;
  virtual HResult GetNavigationType(std::string* word) = 0;
  virtual HResult SetNavigationType(const char* word) = 0;
  // "align", "fit", "restore".
  virtual HResult CameraCommand(const char* command) = 0;
  // Renders a frame now (time source asked, sinks told).
  virtual HResult Refresh() = 0;
};

// --- the control's settings pages ----------------------------------------------------------

// The host's side of a page: told when the page's contents change.
inline constexpr std::uint32_t kPageDirty = 1;
class IPropertyPageSite : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::PropertyPageSite;
  virtual HResult OnStatusChange(std::uint32_t flags) = 0;
};

struct PageInfo {
  std::string title;
  int width = 0, height = 0;  // pixels
  std::string docString, helpFile;
  std::uint32_t helpContext = 0;
};

// A settings page of the control, shown inside the host's own dialog.
class IPropertyPage : public IUnknown {
 public:
  static constexpr InterfaceId kIid = iid::PropertyPage;
  virtual HResult SetPageSite(IPropertyPageSite* site) = 0;
  virtual HResult GetPageInfo(PageInfo* info) = 0;
  // The objects the page edits: one control (E_INVALIDARG for anything else).
  virtual HResult SetObjects(int count, IUnknown* const* objects) = 0;
  // Makes the page's window inside parent, filled from the control.
  virtual HResult Activate(QWidget* parent) = 0;
  virtual HResult Deactivate() = 0;
  virtual HResult GetWindow(QWidget** window) = 0;
  // S_OK when the page holds changes not applied yet, S_FALSE otherwise.
  virtual HResult IsPageDirty() = 0;
  // Writes the page's values into the control.
  virtual HResult Apply() = 0;
};

// The library's one factory: a new object of a class, with a count of 1.
// RendererPage and BrowserPage are the control's two settings pages.
enum class ClassId : int { Control = 1, MemoryStream = 2, RendererPage = 3, BrowserPage = 4 };
using CreateObjectFn = HResult (*)(ClassId cls, void** out);
inline constexpr const char* kCreateObjectExport = "PavonixCreateObject";

}  // namespace pavonix

extern "C" pavonix::HResult PavonixCreateObject(pavonix::ClassId cls, void** out);
