// The browser control: one world, its renderer and render target, the properties the
// host reads and writes, and the schedule that renders a frame whenever the world has
// work (a time that moved, an animation, a load, a request) and sleeps otherwise.
#pragma once

#include <QPointer>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "objects.h"
#include "windows.h"
#include "pavonix/browser/interfaces.h"
#include "pavonix/navigate/navigator.h"
#include "pavonix/render/rendertarget.h"
#include "pavonix/render/worldrenderer.h"
#include "pavonix/vrml/world.h"

class QTimer;

namespace pavonix::browser {

class ControlWidget;
class ConsoleWindow;
class ConsoleObject;

// Seconds since 1970 from the system clock (millisecond resolution or better).
double WallClockSeconds();

// The styles a navigation type offers, joined by "|".
std::string NavigationStylesFor(const std::string& type);

class Control final : public ComObject<IControl, IServiceProvider, IUpdateLock, IRenderHook, IBrowser,
                                        IRenderTarget, IEventSource, ISceneService, IWorld, IRenderView> {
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
  std::uint64_t generation() const { return generation_; }
  // The one object for a node of the current world.
  ComPtr<INode> objectFor(Node* node);
  // The settings pages' values under the host's application key: the renderer page's
  // (frame pacing) and the browser page's (switches, navigation type).
  enum SettingsPart : unsigned { kRendererSettings = 1, kBrowserSettings = 2 };
  bool saveSettings(unsigned parts);
  // A wrapper going away.
  void forgetObject(Node* node, NodeObject* object);
  // Frames per second of host time over the last second of it (a script's
  // Browser.getCurrentFrameRate); 0 before two frames at different times.
  double frameRate() const;
  // Frames rendered (frame passes drawn) since the control was made.
  std::uint64_t framesRendered() const { return frames_; }
  // Input from the control's window, in render-target pixels from the top-left.
  // Buttons: 1 left, 2 right, 4 middle; modifiers: Navigator::Modifier bits.
  void pointerPressed(int x, int y, int button, unsigned modifiers = 0);
  void pointerReleased(int x, int y, int button);
  void pointerMoved(int x, int y, int buttons);
  void pointerLeft();
  void wheelTurned(double notches);
  // Qt key codes; the arrows navigate.
  void keyChanged(int key, bool down);
  // Clicks a node of the world as the user would (ICurrentObject::Activate). S_FALSE
  // when the click whose event is being told already acted on it.
  HResult activateObject(INode* node);
  // Whether the pointer is over something the user can click in the scene.
  bool overSensor() const { return nav_ && nav_->overSensor(); }
  void widgetResized(int width, int height);
  void widgetGone() { widget_ = nullptr; }
  void consoleWindowGone();
  // Console text so far.
  const std::string& consoleText() const { return consoleText_; }
  ConsoleWindow* consoleWindow(bool create);
  void setConsoleCaption(const std::string& caption);
  const std::string& consoleCaption() const { return consoleCaption_; }
  // Marks the world changed: renders a frame soon (or when the update lock opens).
  void requestFrame();

 private:
  void newWorld();
  void loadSettings();
  void worldReplaced();
  void afterReplacement();
  void fireSceneChanged(bool loaded);
  void fireSceneUnloaded();
  void sceneArrived(bool ok);
  void onTimer();
  void schedule(int milliseconds);
  // Renders one frame: asks the time source (unless `answered` already holds its
  // answer), advances the world, runs the hooks, tells the sinks.
  bool renderFrame(std::optional<double> answered);
  void runHooks(std::uint32_t flags);
  bool ensureTarget();
  // Whether a time-dependent node runs or will start; *wakeIn: seconds until the
  // earliest future start (negative when none).
  bool animating(double* wakeIn);
  void collectTimeNodes();
  // Copies the navigator's type, style and headlight into the properties' values.
  void readNavigator();
  // After a load: the navigator's words, and a style the scene's type offers.
  void readSceneDefaults();
  void openAnchor(const AnchorRequest& request);
  void onConsoleMessage(const ConsoleMessage& m);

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
  ComPtr<ITimeSource> timeSource_;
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
  std::optional<double> lastTime_;
  std::uint64_t frames_ = 0;
  // Host times of the last frames whose time moved, oldest first.
  std::deque<double> frameTimes_;
  std::unique_ptr<QTimer> timer_;
  bool frameRequested_ = false;
  int updates_ = 1;
  bool changedWhileLocked_ = false;
  int pollMs_ = 5;
  std::vector<std::weak_ptr<Node>> timeNodes_;
  int timeNodesPending_ = -1;
  std::uint64_t timeNodesFrame_ = 0;

  // Properties.
  std::int32_t backColor_ = 0;
  bool collision_ = true;
  bool headlight_ = true;
  bool showHidden_ = false;
  short framePacing_ = 16;
  bool quietErrors_ = false;
  bool contextMenu_ = true;
  std::string navigationType_ = "WALK";
  std::string navigationStyle_ = "plan";

  // Input.
  int pressX_ = 0, pressY_ = 0, pressButton_ = 0;
  // What the left press went down on, and, while the Click event is told, what that
  // click already activated.
  std::weak_ptr<Node> pressedObject_;
  Node* clickActivated_ = nullptr;

  // Windows.
  QPointer<ControlWidget> widget_;
  QPointer<ConsoleWindow> console_;
  std::string consoleText_;
  std::string consoleCaption_ = "Pavonix Console";
};

// The console service object (keeps the control alive).
class ConsoleObject final : public ComObject<IConsole, IWindow> {
 public:
  explicit ConsoleObject(Control* control);
  ~ConsoleObject() override;
  HResult IsVisible(bool* visible) override;
  HResult SetVisible(bool visible) override;
  HResult SetCaption(const char* caption) override;
  HResult GetText(std::string* text) override;
  HResult GetWindow(QWidget** window) override;

 private:
  Control* control_;
};

}  // namespace pavonix::browser
