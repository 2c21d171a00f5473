// The navigator's state, shared by its parts (bindings and commands, motion,
// sensors).
#pragma once

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "geometry.h"
#include "pavonix/navigate/navigator.h"
#include "pavonix/vrml/nodes.h"

namespace pavonix {

namespace nav {

inline constexpr float kPi = 3.14159265358979f;
inline constexpr float kDefaultFov = 0.785398f;
inline constexpr float kGravity = 9.8f;
// Largest time step navigation takes at once (a host that jumps in time does not
// make the viewer leap through the world).
inline constexpr double kMaxStep = 0.25;
// Pixels a drag must leave its starting point before it moves the viewer.
inline constexpr float kDeadZone = 2.0f;

struct Avatar {
  float radius = 0.25f, height = 1.6f, step = 0.75f;
};

inline bool IsPointingSensor(const Node* n) {
  switch (n->kind()) {
    case NodeKind::TouchSensor:
      return static_cast<const TouchSensorNode*>(n)->enabled;
    case NodeKind::PlaneSensor:
      return static_cast<const PlaneSensorNode*>(n)->enabled;
    case NodeKind::SphereSensor:
      return static_cast<const SphereSensorNode*>(n)->enabled;
    case NodeKind::CylinderSensor:
      return static_cast<const CylinderSensorNode*>(n)->enabled;
    default:
      return false;
  }
}

inline Avatar AvatarOf(const NavigationInfoNode* n) {
  Avatar a;
  if (!n) return a;
  const MFFloat& s = n->avatarSize;
  if (s.size() > 0 && s[0] > 0 && std::isfinite(s[0])) a.radius = s[0];
  if (s.size() > 1 && s[1] > 0 && std::isfinite(s[1])) a.height = s[1];
  if (s.size() > 2 && s[2] >= 0 && std::isfinite(s[2])) a.step = s[2];
  return a;
}

inline float SpeedOf(const NavigationInfoNode* n) {
  if (!n) return 1.0f;
  return std::isfinite(n->speed) && n->speed >= 0 ? n->speed : 1.0f;
}

inline float Azimuth(const Vec3& p) { return std::atan2(p.x, p.z); }

}  // namespace nav

// --- the node that ties the navigator into the world's time and events ----------------------

struct Navigator::Pump final : TimeDependentNode {
  static const NodeType& Type() {
    // Not part of the scene graph: it only receives the world's ticks and the
    // pointer events the navigator sends itself.
    static const NodeType type = [] {
      NodeType t("NavigatorPump", NodeKind::TextureCoordinate);
      FieldDecl d;
      d.name = "pointer";
      d.access = FieldAccess::EventIn;
      d.type = FieldType::SFInt32;
      t.add(d);
      return t;
    }();
    return type;
  }
  explicit Pump(Navigator* n) : TimeDependentNode(Type()), nav(n) {}
  void tick(double now) override {
    if (nav) nav->onTick(now);
  }
  // The navigator's own motion asks for frames (Navigator::moving()), not its time.
  double nextWake(double) const override { return std::numeric_limits<double>::infinity(); }
  void processEvent(int index, const FieldValue&, double) override {
    if (nav && index == 0) nav->onPointerEvent();
  }
  Navigator* nav;
};

// --- state ------------------------------------------------------------------------------------------

struct Navigator::Impl {
  using MeshCache = nav::MeshCache;
  using Snapshot = nav::Snapshot;
  using WorldTri = nav::WorldTri;

  std::weak_ptr<Pump> pump;
  MeshCache cache;
  Snapshot snap;
  std::vector<WorldTri> tris;
  std::vector<Node*> kids;
  int width = 640, height = 480;

  // Camera, relative to the bound viewpoint's coordinate system.
  Vec3 localPos{0, 0, 10};
  Quat localOri;
  Mat4 frame;
  Quat frameRot;

  // What is bound.
  ViewpointNode* vp = nullptr;
  bool vpSynced = false;
  double vpBindTime = -1;
  SFVec3f vpPos;
  SFRotation vpOri;
  NavigationInfoNode* navInfo = nullptr;
  bool navSynced = false;
  bool headlight = true;

  // Time.
  bool haveTime = false;
  double lastTime = 0;
  double speed = 0;  // over the last step

  // Navigation input.
  struct Drag {
    bool active = false;
    Button button = Button::Left;
    unsigned modifiers = 0;
    float x0 = 0, y0 = 0, x = 0, y = 0;
  } drag;
  // Pointer travel while dragging not yet applied (EXAMINE follows the pointer).
  float travelX = 0, travelY = 0;
  unsigned keys = 0;
  double wheel = 0;
  float fallSpeed = 0;
  bool gravitySuspended = false;

  // Pointer and sensors.
  struct PointerEvent {
    // ActivatePress and ActivateRelease: the host's click on `activating`.
    enum Kind { Move, Press, Release, Leave, ActivatePress, ActivateRelease } kind = Move;
    Button button = Button::Left;
    float x = 0, y = 0;
  } pending;
  bool pointerInside = false;
  float pointerX = 0, pointerY = 0;
  std::vector<Node*> over;  // TouchSensors the pointer is over
  // The sensors and Anchor the last hover found under the pointer, nearest first.
  std::vector<std::weak_ptr<Node>> hover;
  std::weak_ptr<Node> activating;
  struct Grab {
    Node* node = nullptr;
    Mat4 toWorld, toLocal;
    Vec3 start;        // hit point, sensor coordinates
    bool disk = false; // CylinderSensor: disk or cylinder
    float radius = 0;
    float lastRaw = 0, turns = 0;  // CylinderSensor angle unwrapping
    bool moved = false;
  };
  std::vector<Grab> grabs;
  Node* pressedAnchor = nullptr;
  std::vector<AnchorRequest> anchorRequests;
  std::function<void(const AnchorRequest&)> anchorHandler;

  // Environmental sensors.
  struct EnvState {
    std::weak_ptr<Node> owner;
    bool active = false;
    bool seen = false;
    SFVec3f pos;
    SFRotation ori;
  };
  std::unordered_map<Node*, EnvState> env;
  std::unordered_set<Node*> contacts, newContacts;

  Vec3 WorldPos() const { return frame.TransformPoint(localPos); }
  Quat WorldOri() const { return pavonix::NormalizeQ(pavonix::operator*(frameRot, localOri)); }
  Vec3 Up() const { return Normalize(pavonix::Rotate(frameRot, {0, 1, 0})); }
  void SetWorld(const Vec3& p, const Quat& q) {
    localPos = frame.Inverse().TransformPoint(p);
    localOri = pavonix::NormalizeQ(pavonix::operator*(pavonix::Conjugate(frameRot), q));
  }
  void SetFrame(const Mat4& m) {
    frame = m;
    frameRot = pavonix::QuatFromMatrix(m);
  }
  // Pointer ray through render-target pixel (x, y) from the camera, world coordinates;
  // dir's length makes t the depth in front of the camera.
  void Ray(float x, float y, float fov, Vec3* origin, Vec3* dir) const;
};

namespace nav {

// Follows the bound Viewpoint (moving the camera on a new binding, with the viewpoint
// when it moves) and the bound NavigationInfo (headlight, type and style).
void SyncBindings(World& world, Navigator::Impl& d, std::string& type, std::string& style);
// Sends the events of the pending pointer event (inside its cascade).
void HandlePointer(World& world, Navigator::Impl& d, bool* overSensor, std::string* overAnchor);
// ProximitySensor, VisibilitySensor and Collision events for the current camera.
void EvaluateEnvironment(World& world, Navigator::Impl& d, double now);

}  // namespace nav

}  // namespace pavonix
