/*
 * Turns key, wheel, pointer and command input into state held in Impl, and keeps a camera that
 * follows the world's bound Viewpoint. Pointer input either adds drag travel for a later step or
 * goes to the sensors: the event is left in d.pending and the Pump node is sent a trigger. Anchor
 * requests gathered by that event go to the host's handler afterwards. ensureAttached starts
 * afresh once the Pump is gone, and camera() applies newly bound nodes, so code that changes the
 * pose, type or headlight calls it first.
 */
#include "pavonix/navigate/navigator.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "state.h"
#include "pavonix/vrml/loader.h"
#include "pavonix/vrml/nodes.h"

namespace pavonix {

using namespace nav;

namespace {

// The coordinate system of `target` (its parents' transforms), found by walking the
// grouping nodes of the scene; false when it is not in the scene graph.
bool FindFrame(Node* raw, const Node* target, const Mat4& m, Mat4* out, int depth) {
  // The depth limit ends the recursion on extremely deep nesting.
  if (!raw || depth > 4000) return false;
  Node* n = raw->primary();
  if (!n) return false;
  // The match is tested before n's own matrix is multiplied in, so a TransformNode passed as
  // target would get its parents' frame and not its own.
  if (n == target) {
    *out = m;
    return true;
  }
  Mat4 mm = m;
  if (auto* t = As<TransformNode>(n)) mm = m * t->matrix();
  if (const MFNode* kids = ChildrenOf(n)) {
    for (const NodePtr& c : *kids)
      if (FindFrame(c.get(), target, mm, out, depth + 1)) return true;
  } else if (auto* sw = As<SwitchNode>(n)) {
    // The search goes through each choice, shown or not, so a viewpoint in a hidden branch still
    // gets its frame. LOD levels are treated the same way.
    for (const NodePtr& c : sw->choice)
      if (FindFrame(c.get(), target, mm, out, depth + 1)) return true;
  } else if (auto* lod = As<LODNode>(n)) {
    for (const NodePtr& c : lod->level)
      if (FindFrame(c.get(), target, mm, out, depth + 1)) return true;
  }
  return false;
}

// "ANY" is not a type here, so the callers that accept it test for it themselves.
bool KnownType(std::string_view w) {
  return w == "WALK" || w == "FLY" || w == "EXAMINE" || w == "AVATAR" || w == "NONE";
}

std::string DefaultStyle(std::string_view type) { return type == "EXAMINE" ? "turn" : "plan"; }

}  // namespace

// --- construction and attachment -------------------------------------------------------------------

Navigator::Navigator(World& world) : world_(world), impl_(std::make_unique<Impl>()) { ensureAttached(); }

// The world holds the Pump and may outlive this object, so the back pointer is cleared. When the
// world has already let it go, lock() returns null and there is nothing to do.
Navigator::~Navigator() {
  if (auto p = impl_->pump.lock()) p->nav = nullptr;
}

void Navigator::ensureAttached() {
  Impl& d = *impl_;
  // The weak pointer doubles as the attachment test: it expires when the world drops the Pump it
  // was given.
  if (!d.pump.expired()) return;
  // A new world (or the first): start over.
  std::function<void(const AnchorRequest&)> handler = std::move(d.anchorHandler);
  // The handler and the viewport size are the host's settings and survive the reset. Keys, drags,
  // grabs, the mesh cache and the binding state go back to their defaults.
  int w = d.width, h = d.height;
  *impl_ = Impl{};
  d.anchorHandler = std::move(handler);
  d.width = w;
  d.height = h;
  overSensor_ = false;
  overAnchor_.clear();
  auto p = std::make_shared<Pump>(this);
  // After adopt() the world keeps the Pump alive. Impl holds it weakly, or it could not notice the
  // world letting go.
  world_.adopt(p);
  d.pump = p;
}

void Navigator::setViewportSize(int width, int height) {
  // A floor of 1 keeps the division by the smaller side, in the visibility test, away from zero.
  impl_->width = std::max(1, width);
  impl_->height = std::max(1, height);
}

void Navigator::setAnchorHandler(std::function<void(const AnchorRequest&)> handler) {
  impl_->anchorHandler = std::move(handler);
}

int Navigator::meshBuilds() const { return impl_->cache.builds(); }

// --- bindings -------------------------------------------------------------------------------------------

namespace nav {

void SyncBindings(World& world, Navigator::Impl& d, std::string& type, std::string& style) {
  ViewpointNode* vp = world.boundViewpoint();
  // Roots are tried in order until one contains v. With a null or unreachable viewpoint the result
  // is the Mat4{} the search starts from, so local and world coordinates agree.
  auto frameOf = [&](ViewpointNode* v) {
    Mat4 m;
    if (v) {
      for (const NodePtr& r : world.rootNodes())
        if (FindFrame(r.get(), v, Mat4{}, &m, 0)) break;
    }
    return m;
  };
  // bindTime is compared too, because the same viewpoint can be bound again and has to take the
  // camera back.
  if (!d.vpSynced || vp != d.vp || (vp && vp->bindTime != d.vpBindTime)) {
    bool jump = !d.vpSynced || !d.vp || !vp || vp->jump;
    // The world pose is read before SetFrame, as changing the frame changes what the local pose
    // means. Without a jump, SetWorld then re-expresses this pose in the new frame and the view
    // stays put.
    Vec3 pos = d.WorldPos();
    Quat ori = d.WorldOri();
    d.SetFrame(frameOf(vp));
    if (jump) {
      d.localPos = vp ? V(vp->position) : Vec3{0, 0, 10};
      d.localOri = vp ? NormalizeQ(QuatFromAxisAngle(vp->orientation)) : Quat{};
    } else {
      d.SetWorld(pos, ori);
    }
    d.vp = vp;
    d.vpSynced = true;
    d.vpBindTime = vp ? vp->bindTime : -1;
    if (vp) {
      d.vpPos = vp->position;
      d.vpOri = vp->orientation;
    }
    d.fallSpeed = 0;
    // The view is the viewpoint's until the user moves: no fall or terrain step
    // changes it before then (what a recording shows starts where the world says).
    d.gravitySuspended = true;
  } else if (vp && (!(vp->position == d.vpPos) || !(vp->orientation == d.vpOri))) {
    // The bound viewpoint itself moved (an animation): the camera goes with it.
    d.vpPos = vp->position;
    d.vpOri = vp->orientation;
    // The pose is replaced, not shifted, so whatever distance the user had travelled from the
    // viewpoint is dropped.
    d.localPos = V(vp->position);
    d.localOri = NormalizeQ(QuatFromAxisAngle(vp->orientation));
  } else if (vp) {
    // Its coordinate system may move (a viewpoint in a moving Transform).
    d.SetFrame(frameOf(vp));
  }
  NavigationInfoNode* ni = world.boundNavigationInfo();
  // The node is read when the binding changes, not on each sync. A type or headlight set by the
  // host therefore lasts until another NavigationInfo is bound.
  if (!d.navSynced || ni != d.navInfo) {
    d.navSynced = true;
    d.navInfo = ni;
    d.headlight = ni ? ni->headlight : true;
    // The first known word wins, and "ANY" ends the search with WALK: {"FOO", "FLY"} gives FLY,
    // while {"ANY", "FLY"} gives WALK.
    std::string first = "WALK";
    if (ni) {
      for (const std::string& w : ni->type) {
        if (KnownType(w)) {
          first = w;
          break;
        }
        if (w == "ANY") break;
      }
    }
    type = first;
    style = DefaultStyle(first);
  }
}

}  // namespace nav

CameraPose Navigator::camera() {
  ensureAttached();
  Impl& d = *impl_;
  SyncBindings(world_, d, type_, style_);
  CameraPose c;
  c.position = d.WorldPos();
  c.orientation = AxisAngle(d.WorldOri());
  float fov = d.vp ? d.vp->fieldOfView : kDefaultFov;
  // An angle outside the open range 0 to pi has no usable tangent for the view, so the default
  // replaces it.
  c.fieldOfView = (fov > 0 && fov < kPi) ? fov : kDefaultFov;
  return c;
}

ViewerOverride Navigator::viewer() {
  CameraPose c = camera();
  ViewerOverride v;
  v.active = true;
  v.position = c.position;
  v.orientation = c.orientation;
  v.fieldOfView = c.fieldOfView;
  return v;
}

void Navigator::setCamera(const Vec3& position, const Rotation& orientation) {
  // Syncing first uses up a pending bind, which would otherwise overwrite the new pose at the next
  // sync.
  camera();
  impl_->SetWorld(position, NormalizeQ(QuatFromAxisAngle(orientation)));
  impl_->fallSpeed = 0;
}

bool Navigator::headlight() {
  camera();
  return impl_->headlight;
}

void Navigator::setHeadlight(bool on) {
  camera();
  impl_->headlight = on;
}

// Travel is tested apart from the drag, since a drag can end with movement still to be applied.
bool Navigator::moving() const {
  const Impl& d = *impl_;
  return (d.drag.active && type_ != "NONE") || d.keys != 0 || d.wheel != 0 || d.fallSpeed > 0 ||
         d.travelX != 0 || d.travelY != 0;
}

double Navigator::currentSpeed() const { return impl_->speed; }

// --- types and styles -------------------------------------------------------------------------------------

bool Navigator::setNavigationType(std::string_view word) {
  if (!KnownType(word)) return false;
  // The sync comes before the assignment, or a newly bound NavigationInfo would replace the chosen
  // type at the next call.
  camera();
  type_ = std::string(word);
  impl_->fallSpeed = 0;
  return true;
}

bool Navigator::setNavigationStyle(std::string_view word) {
  if (word != "plan" && word != "pan" && word != "turn" && word != "roll") return false;
  style_ = std::string(word);
  return true;
}

std::vector<std::string> Navigator::navigationTypes() {
  camera();
  std::vector<std::string> out;
  // Keeps the first occurrence and the order, so {"EXAMINE", "ANY"} yields EXAMINE, WALK, FLY,
  // NONE.
  auto add = [&](const std::string& w) {
    if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
  };
  MFString words = impl_->navInfo ? impl_->navInfo->type : MFString{"WALK", "ANY"};
  for (const std::string& w : words) {
    if (w == "ANY") {
      for (const char* a : {"WALK", "FLY", "EXAMINE", "NONE"}) add(a);
    } else if (KnownType(w)) {
      add(w);
    }
  }
  return out;
}

std::vector<std::string> Navigator::StylesFor(std::string_view type) {
  if (type == "WALK" || type == "FLY" || type == "AVATAR") return {"plan", "pan", "turn", "roll"};
  if (type == "EXAMINE") return {"pan", "turn", "roll"};
  return {};
}

// --- camera commands -------------------------------------------------------------------------------------------

bool Navigator::cameraCommand(std::string_view command) {
  camera();
  Impl& d = *impl_;
  if (command == "restore") {
    d.vpSynced = false;  // the next sync puts the camera back on the viewpoint
    camera();
    return true;
  }
  if (command == "align") {
    // Level against the world's +Y, keeping the camera's place and heading as the
    // user sees them: the viewpoint's parent transforms may tilt its coordinate
    // system, and a camera level in that system would still show a tilted view.
    Vec3 at = d.WorldPos();
    Quat ori = d.WorldOri();
    Vec3 f = Rotate(ori, {0, 0, -1});
    Vec3 h{f.x, 0, f.z};
    if (Length(h) < 1e-4f) {
      // Looking straight up or down: the heading is where the camera's top pointed.
      Vec3 u = Rotate(ori, {0, 1, 0});
      // Looking down, the camera's top points along the heading; looking up, it points backwards,
      // hence the negated vector.
      h = f.y < 0 ? Vec3{u.x, 0, u.z} : Vec3{-u.x, 0, -u.z};
    }
    if (Length(h) < 1e-4f) h = {0, 0, -1};
    h = Normalize(h);
    // A turn of 0 about +Y looks along -Z, so both components are negated. For the heading (1, 0,
    // 0), atan2(-1, 0) is -pi/2, which turns -Z onto +X.
    d.SetWorld(at, QuatFromAxisAngle(Vec3{0, 1, 0}, std::atan2(-h.x, -h.z)));
    return true;
  }
  if (command == "fit") {
    d.snap.Build(world_, d.cache, d.WorldPos(), d.Up(), d.vp);
    // Nothing to frame still counts as a recognised command, so the camera stays and the result is
    // true.
    if (d.snap.bounds.Empty()) return true;
    Vec3 c = d.snap.bounds.Center();
    float r = Length(d.snap.bounds.hi - d.snap.bounds.lo) / 2;
    CameraPose pose = camera();
    float half = pose.fieldOfView / 2;
    Avatar a = AvatarOf(d.navInfo);
    // The sphere around the bounds touches the view cone at r / sin(half): r = 5 with a field of
    // view of pi/3 gives 5 / 0.5 = 10. The second term keeps the avatar outside the sphere at wide
    // angles.
    float dist = std::max(r / std::sin(half), r + a.radius);
    if (!(dist > 0)) dist = a.radius;
    Quat ori = d.WorldOri();
    Vec3 f = Rotate(ori, {0, 0, -1});
    d.SetWorld(c - f * dist, ori);
    d.fallSpeed = 0;
    d.gravitySuspended = true;  // until the user moves again
    return true;
  }
  return false;
}

// --- input -------------------------------------------------------------------------------------------------------

void Navigator::keyPress(Key key) {
  // One bit per key, so a repeated press changes nothing and keys held together are kept apart.
  impl_->keys |= 1u << static_cast<unsigned>(key);
  impl_->gravitySuspended = false;
}

void Navigator::keyRelease(Key key) { impl_->keys &= ~(1u << static_cast<unsigned>(key)); }

void Navigator::wheel(double notches) {
  if (!std::isfinite(notches)) return;
  impl_->wheel += notches;
  impl_->gravitySuspended = false;
}

void Navigator::pointerMove(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  ensureAttached();
  Impl& d = *impl_;
  d.pointerInside = true;
  d.pointerX = static_cast<float>(x);
  d.pointerY = static_cast<float>(y);
  // During a navigation drag the sensors hear nothing; the distance since the last event is added
  // up and the drag point moves along, so no travel is counted twice.
  if (d.drag.active) {
    d.travelX += d.pointerX - d.drag.x;
    d.travelY += d.pointerY - d.drag.y;
    d.drag.x = d.pointerX;
    d.drag.y = d.pointerY;
    return;
  }
  // The event value is a mere trigger; the position and kind travel in d.pending, which must be
  // filled before the send.
  d.pending = {Impl::PointerEvent::Move, Button::Left, d.pointerX, d.pointerY};
  if (world_.started()) world_.sendEvent(impl_->pump.lock().get(), "pointer", SFInt32{0});
}

void Navigator::pointerPress(Button button, double x, double y, unsigned modifiers) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  ensureAttached();
  Impl& d = *impl_;
  d.pointerX = static_cast<float>(x);
  d.pointerY = static_cast<float>(y);
  d.pointerInside = true;
  // One press owns the pointer at a time, so a second button during a drag or a sensor grab is
  // ignored.
  if (d.drag.active || !d.grabs.empty()) return;
  if (button == Button::Left && world_.started()) {
    d.pending = {Impl::PointerEvent::Press, button, d.pointerX, d.pointerY};
    world_.sendEvent(impl_->pump.lock().get(), "pointer", SFInt32{0});
    // The send has run the pick by now: a sensor or Anchor that took the press keeps it, and no
    // navigation drag starts.
    if (!d.grabs.empty() || d.pressedAnchor) return;
  }
  d.drag = {};
  d.drag.active = true;
  d.drag.button = button;
  d.drag.modifiers = modifiers;
  d.drag.x0 = d.drag.x = d.pointerX;
  d.drag.y0 = d.drag.y = d.pointerY;
  d.gravitySuspended = false;
}

void Navigator::pointerRelease(Button button, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  ensureAttached();
  Impl& d = *impl_;
  d.pointerX = static_cast<float>(x);
  d.pointerY = static_cast<float>(y);
  if (d.drag.active) {
    if (d.drag.button != button) return;
    d.travelX += d.pointerX - d.drag.x;
    d.travelY += d.pointerY - d.drag.y;
    d.drag.x = d.pointerX;
    d.drag.y = d.pointerY;
    d.drag.active = false;  // travel not yet applied still is, at the next step
    // Hover was frozen during the drag while the view may have changed, so a Move brings it up to
    // date.
    if (world_.started()) {
      d.pending = {Impl::PointerEvent::Move, Button::Left, d.pointerX, d.pointerY};
      world_.sendEvent(impl_->pump.lock().get(), "pointer", SFInt32{0});
    }
    return;
  }
  if (button != Button::Left || !world_.started()) return;
  d.pending = {Impl::PointerEvent::Release, button, d.pointerX, d.pointerY};
  world_.sendEvent(impl_->pump.lock().get(), "pointer", SFInt32{0});
  // The list is moved out first, so a handler that calls back into the navigator cannot alter the
  // list being walked.
  std::vector<AnchorRequest> requests = std::move(d.anchorRequests);
  d.anchorRequests.clear();
  if (d.anchorHandler)
    for (const AnchorRequest& r : requests) d.anchorHandler(r);
}

NodePtr Navigator::currentObject() const {
  const Impl& d = *impl_;
  // Hover entries are weak, so nodes deleted since the last pick, moved to another world or no
  // longer accepted as pointing sensors are passed over.
  for (const std::weak_ptr<Node>& w : d.hover) {
    NodePtr n = w.lock();
    if (n && n->world() == &world_ && (n->kind() == NodeKind::Anchor || IsPointingSensor(n.get()))) return n;
  }
  return {};
}

bool Navigator::activate(Node* node) {
  ensureAttached();
  Impl& d = *impl_;
  if (!node || node->world() != &world_ || !world_.started()) return false;
  if (node->kind() != NodeKind::Anchor && !IsPointingSensor(node)) return false;
  // The user's own press is going on: it owns the sensors until it ends.
  if (d.drag.active || !d.grabs.empty() || d.pressedAnchor) return false;
  d.activating = node->weak_from_this();
  for (auto kind : {Impl::PointerEvent::ActivatePress, Impl::PointerEvent::ActivateRelease}) {
    d.pending = {kind, Button::Left, d.pointerX, d.pointerY};
    world_.sendEvent(impl_->pump.lock().get(), "pointer", SFInt32{0});
  }
  d.activating.reset();
  std::vector<AnchorRequest> requests = std::move(d.anchorRequests);
  d.anchorRequests.clear();
  if (d.anchorHandler)
    for (const AnchorRequest& r : requests) d.anchorHandler(r);
  return true;
}

void Navigator::pointerLeave() {
  ensureAttached();
  Impl& d = *impl_;
  d.pointerInside = false;
  // While a sensor is held, leaving the window does not end the hold; the release does.
  if (!world_.started() || !d.grabs.empty()) return;
  d.pending = {Impl::PointerEvent::Leave, Button::Left, 0, 0};
  world_.sendEvent(impl_->pump.lock().get(), "pointer", SFInt32{0});
}

void Navigator::advanceTo(double t) {
  ensureAttached();
  if (!std::isfinite(t)) return;
  world_.advanceTo(t);
}

}  // namespace pavonix
