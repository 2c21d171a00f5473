// The browser control: the object the host holds, with the interfaces it reaches the
// control through; one world, its navigator, renderer and render target. The
// concerns beside it have their own files: the properties and their settings
// (properties.h, properties.cpp), when frames come (scheduler.h), the user's input
// (input.h) and the console (consolelog.h).
#pragma once

#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "consolelog.h"
#include "input.h"
#include "objects.h"
#include "properties.h"
#include "scheduler.h"
#include "windows.h"
#include "pavonix/browser/interfaces.h"
#include "pavonix/navigate/navigator.h"
#include "pavonix/render/rendertarget.h"
#include "pavonix/render/worldrenderer.h"
#include "pavonix/vrml/world.h"

namespace pavonix::browser {

class ControlWidget;

class Control final : public ComObject<IControl, IServiceProvider, IUpdateLock, IRenderHook, IBrowser,
                                        IRenderTarget, IEventSource, ISceneService, IWorld, IRenderView>,
                      private FrameScheduler::Client {
 public:
  Control();
  ~Control() override;

  // IUnknown: the interfaces after IRenderHook are services (QueryService).
  HResult QueryInterface(InterfaceId id, void** out) override;

  // IControl
  HResult SetClientSite(IServiceProvider* site) override;
  HResult Advise(IControlEvents* events) override;
  HResult Unadvise(IControlEvents* events) override;
  HResult CreateControlWindow(QWidget* parent, QWidget** window) override;
  HResult SetExtent(int width, int height) override;
  HResult GetSceneUrl(std::string* url) override;
  HResult SetSceneUrl(const char* url) override;
  HResult GetBrowser(IBrowser** browser) override;
  HResult GetBackColor(std::int32_t* color) override;
  HResult SetBackColor(std::int32_t color) override;
  HResult GetCollision(bool* on) override;
  HResult SetCollision(bool on) override;
  HResult GetHeadlight(bool* on) override;
  HResult SetHeadlight(bool on) override;
  HResult GetShowHiddenViewpoints(bool* on) override;
  HResult SetShowHiddenViewpoints(bool on) override;
  HResult GetConsoleState(short* state) override;
  HResult SetConsoleState(short state) override;
  HResult GetFramePacing(short* milliseconds) override;
  HResult SetFramePacing(short milliseconds) override;
  HResult GetQuietErrors(bool* on) override;
  HResult SetQuietErrors(bool on) override;
  HResult GetContextMenu(bool* on) override;
  HResult SetContextMenu(bool on) override;
  HResult GetNavigationStyles(std::string* words) override;
  HResult GetNavigationTypes(std::string* words) override;
  HResult GetNavigationStyle(std::string* word) override;
  HResult SetNavigationStyle(const char* word) override;
  HResult GetNavigationType(std::string* word) override;
  HResult SetNavigationType(const char* word) override;
  HResult CameraCommand(const char* command) override;
  HResult Refresh() override;

  // IServiceProvider
  HResult QueryService(InterfaceId service, InterfaceId iid, void** out) override;
  // IUpdateLock
  HResult SetUpdates(int value, int* old) override;
  // IRenderHook (the control's own: draws the pass)
  HResult Render(std::uint32_t flags) override;
  // IBrowser
  HResult GetCurrentObject(ICurrentObject** object) override;
  HResult GetViewpoints(INodeList** list) override;
  HResult GetBoundViewpoint(INode** viewpoint) override;
  HResult BindViewpoint(INode* viewpoint) override;
  HResult SetTimeSource(ITimeSource* source) override;
  // IRenderTarget
  HResult GetWindow(QWidget** window) override;
  HResult GetFrame(const std::uint8_t** bits, int* stride, int* width, int* height,
                   int* bpp) override;
  // IEventSource
  HResult Advise(InterfaceId iid, IUnknown* sink) override;
  HResult Unadvise(InterfaceId iid, IUnknown* sink) override;
  // ISceneService
  HResult GetWorld(IWorld** world) override;
  HResult CreateNode(const char* typeName, int flags, INode** node) override;
  HResult GetResourceLoader(IResourceLoader** loader) override;
  HResult SetResourceLoader(IResourceLoader* loader) override;
  // IWorld
  HResult PrepareLoad() override;
  HResult LoadFromStream(IStream* stream, char* buffer, std::uint32_t* size) override;
  HResult AddRenderHook(IRenderHook* hook) override;
  HResult RemoveRenderHook(IRenderHook* hook) override;
  HResult RenderPass(IRenderView* view, INode* background, INode* light) override;
  HResult GetBoundBackground(INode** background) override;
  // IRenderView
  HResult SetFlags(std::uint32_t mask, std::uint32_t value) override;
  HResult GetFlags(std::uint32_t* flags) override;

  // --- for the control's own objects and windows ---------------------------------------
  World& world() { return *world_; }
  Navigator& navigator() { return *nav_; }
  std::uint64_t generation() const { return generation_; }
  // The one object for a node of the current world.
  ComPtr<INode> objectFor(Node* node);
  // A wrapper going away.
  void forgetObject(Node* node, NodeObject* object);
  // The settings pages' values under the host's application key: the renderer page's
  // (frame pacing) and the browser page's (switches, navigation type).
  enum SettingsPart : unsigned { kRendererSettings = 1, kBrowserSettings = 2 };
  bool saveSettings(unsigned parts);
  bool contextMenu() const { return props_.contextMenu; }
  // Frames per second of host time over the last second of it (a script's
  // Browser.getCurrentFrameRate); 0 before two frames at different times.
  double frameRate() const { return scheduler_.frameRate(); }
  // Frames rendered (frame passes drawn) since the control was made.
  std::uint64_t framesRendered() const { return frames_; }
  // Input from the control's window.
  InputRouter& input() { return input_; }
  // Tells the hosts' event sinks of a click.
  void fireClick();
  void widgetResized(int width, int height);
  void widgetGone() { widget_ = nullptr; }
  ConsoleLog& console() { return console_; }
  // Marks the world changed: renders a frame soon (or when the update lock opens).
  void requestFrame() { scheduler_.requestFrame(); }

 private:
  void newWorld();
  void loadSettings();
  void worldReplaced();
  void afterReplacement();
  void fireSceneChanged(bool loaded);
  void fireSceneUnloaded();
  void sceneArrived(bool ok);
  void runHooks(std::uint32_t flags);
  bool ensureTarget();
  // Copies the navigator's type, style and headlight into the properties' values.
  void readNavigator();
  // After a load: the navigator's words, and a style the scene's type offers.
  void readSceneDefaults();
  void openAnchor(const AnchorRequest& request);

  // FrameScheduler::Client
  ComPtr<IUnknown> keepAlive() override { return ComPtr<IUnknown>(static_cast<IControl*>(this)); }
  bool prepareFrame() override;
  bool sceneShown() const override { return sceneShown_; }
  int pendingLoads() const override;
  bool cameraMoving() const override { return nav_->moving(); }
  const World& world() const override { return *world_; }
  int framePacing() const override { return props_.framePacing; }
  bool renderFrameAt(double t) override;

  // Declared before the world: the script engine must outlive every world it serves.
  std::unique_ptr<ScriptEngine> scripts_;
  std::unique_ptr<World> world_;
  // The viewer of world_ (made after it, destroyed before it).
  std::unique_ptr<Navigator> nav_;
  std::uint64_t generation_ = 0;
  // The live wrapper of each node (not owned: a wrapper holds the control and takes
  // itself out when it goes).
  std::unordered_map<Node*, NodeObject*> objects_;
  // Nodes the host made through CreateNode.
  std::vector<std::weak_ptr<Node>> hostNodes_;
  bool replaced_ = false;  // the world's content was replaced; afterReplacement follows

  // Scene state.
  std::string sceneUrl_;
  bool sceneShown_ = false;  // a world was loaded and is shown
  bool loading_ = false;     // a URL load is under way

  ComPtr<IResourceLoader> loader_;
  std::vector<ComPtr<IFrameSink>> sinks_;
  std::vector<IRenderHook*> hooks_;  // references held, except for the control's own
  std::vector<ComPtr<IControlEvents>> events_;
  ComPtr<IServiceProvider> site_;
  std::string appKeyPath_;

  // Rendering.
  int width_ = 64, height_ = 64;
  std::unique_ptr<RenderTarget> target_;
  std::unique_ptr<WorldRenderer> renderer_;
  bool haveFrame_ = false;
  bool drewFramePass_ = false;
  std::uint32_t viewFlags_ = 0;
  // The Background an extra pass the host asked for draws (null: the bound one).
  NodePtr passBackground_;
  std::uint64_t frames_ = 0;

  Properties props_;
  FrameScheduler scheduler_{*this};
  InputRouter input_{*this};

  // Windows.
  QPointer<ControlWidget> widget_;
  ConsoleLog console_{*this};
};

}  // namespace pavonix::browser
