// The viewer of one World: the camera the host renders from, the user's navigation
// (WALK, FLY, EXAMINE, NONE; AVATAR behaves as WALK) with collision, gravity and
// terrain following, and every sensor that depends on the viewer or the pointer:
// TouchSensor, PlaneSensor, SphereSensor, CylinderSensor, Anchor, ProximitySensor,
// VisibilitySensor and Collision.
//
// Time comes only from the host. advanceTo(t) moves the camera by what the held
// input asks for over the step from the previous time to t, then advances the
// world to t; the viewer-dependent sensors send their events inside that same
// cascade (after the world's time-dependent nodes). The same scene with the same
// input at the same times gives the same camera and the same events.
//
// Pointer input is handled at once, each press, move or release in a cascade of its
// own at the world's current time. Coordinates are render-target pixels: x to the
// right and y down from the top-left corner, a pixel's centre at +0.5.
//
// The navigator attaches itself to whatever the world holds; after the world loads
// another scene it starts over (camera at the new bound viewpoint, sensor states
// cleared) at its next call. It must be destroyed before its world.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pavonix/vrml/math.h"
#include "pavonix/render/worldrenderer.h"
#include "pavonix/vrml/world.h"

namespace pavonix {

// What an Anchor asks the host to open.
struct AnchorRequest {
  MFString url;           // as the Anchor gives them
  MFString resolvedUrl;   // each made absolute against the file the Anchor is in
  MFString parameter;
  std::string description;
};

struct CameraPose {
  Vec3 position{0, 0, 10};             // world coordinates
  Rotation orientation{0, 0, 1, 0};
  float fieldOfView = 0.785398f;       // radians, across the smaller side
};

class Navigator {
 public:
  enum class Button { Left, Middle, Right };
  enum Modifier : unsigned { kShift = 1, kControl = 2, kAlt = 4 };
  enum class Key { Up, Down, Left, Right };

  explicit Navigator(World& world);
  ~Navigator();
  Navigator(const Navigator&) = delete;
  Navigator& operator=(const Navigator&) = delete;

  // --- per frame --------------------------------------------------------------------------
  // Size of the render target in pixels (picking and the view frustum use it).
  void setViewportSize(int width, int height);
  // Navigation motion for the step to t, then world.advanceTo(t) with the sensors.
  void advanceTo(double t);
  // The camera to render with: pass viewer() to WorldRenderer::Render.
  CameraPose camera();
  ViewerOverride viewer();
  // True while held input or falling still moves the camera as time goes on (the
  // host should keep sending frames).
  bool moving() const;
  // How fast the camera moved over the last step, in metres per second (for a
  // script's Browser.getCurrentSpeed()).
  double currentSpeed() const;

  // --- pointer and keyboard ---------------------------------------------------------------
  void pointerMove(double x, double y);
  void pointerPress(Button button, double x, double y, unsigned modifiers = 0);
  void pointerRelease(Button button, double x, double y);
  // The pointer left the render target.
  void pointerLeave();
  // Wheel notches (positive: away from the user); moves forward or zooms in.
  void wheel(double notches);
  void keyPress(Key key);
  void keyRelease(Key key);
  // Whether the pointer is over geometry with an enabled pointing-device sensor or
  // Anchor (for the host's cursor), and the Anchor's description when it is one.
  bool overSensor() const { return overSensor_; }
  const std::string& overAnchorDescription() const { return overAnchor_; }

  // The pointing-device sensor or Anchor under the pointer as the last pointer event
  // found it (the nearest level above the geometry hit; an Anchor before the sensors
  // of its own level); null over nothing that reacts to a click.
  NodePtr currentObject() const;
  // Acts as a click on a pointing-device sensor or an Anchor of this world, at the
  // world's current time: the press and the release each run a cascade of their own
  // (isActive TRUE, then isActive FALSE and, for a TouchSensor, touchTime); an Anchor
  // opens as on a click (the handler below, or the "#name" viewpoint). False, and
  // nothing happens, for another node, before the world has started, or while the
  // user's own press holds a sensor.
  bool activate(Node* node);

  // Called after the cascade of a click on an Anchor (never inside one), so the host
  // may load another world from it. "#name" urls bind that Viewpoint instead.
  void setAnchorHandler(std::function<void(const AnchorRequest&)> handler);

  // --- switches and commands ---------------------------------------------------------------
  // "WALK", "FLY", "EXAMINE", "AVATAR", "NONE"; false (nothing changes) for another word.
  bool setNavigationType(std::string_view word);
  const std::string& navigationType() const { return type_; }
  // The words the bound NavigationInfo allows ("ANY" gives WALK, FLY, EXAMINE, NONE).
  std::vector<std::string> navigationTypes();
  // "plan", "pan", "turn", "roll"; false for another word.
  bool setNavigationStyle(std::string_view word);
  const std::string& navigationStyle() const { return style_; }
  // The styles a type offers: WALK, FLY, AVATAR plan, pan, turn, roll; EXAMINE pan,
  // turn, roll; NONE none.
  static std::vector<std::string> StylesFor(std::string_view type);

  void setCollision(bool on) { collision_ = on; }
  bool collision() const { return collision_; }
  // Starts from the bound NavigationInfo's headlight at each binding.
  void setHeadlight(bool on);
  bool headlight();

  // "align" levels the camera (keeps its place and heading), "fit" frames the whole
  // world's bounding box from the current direction of view, "restore" goes back to
  // the bound viewpoint's pose. False for another word.
  bool cameraCommand(std::string_view command);

  // --- for tests and benchmarks ------------------------------------------------------------
  // Puts the camera at a world pose (as navigation would).
  void setCamera(const Vec3& position, const Rotation& orientation);
  // Geometry (re)built for picking and collision so far.
  int meshBuilds() const;

  struct Impl;
  struct Pump;

 private:
  friend struct Pump;
  void ensureAttached();
  void onTick(double t);
  void onPointerEvent();

  World& world_;
  std::unique_ptr<Impl> impl_;
  std::string type_ = "WALK", style_ = "plan";
  bool collision_ = true;
  bool overSensor_ = false;
  std::string overAnchor_;
};

}  // namespace pavonix
