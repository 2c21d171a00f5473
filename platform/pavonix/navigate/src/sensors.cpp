// The sensors that depend on the viewer: the pointing-device sensors and Anchor
// (picking, hover, activation, dragging) and the environmental ones
// (ProximitySensor, VisibilitySensor, Collision).
#include <algorithm>
#include <cmath>

#include "pavonix/vrml/loader.h"
#include "state.h"

namespace pavonix::nav {

namespace {

using Impl = Navigator::Impl;

// Applies the same fallback as Navigator::camera(), so that picking rays match the view reported
// to the host.
float FovOf(const Impl& d) {
  float f = d.vp ? d.vp->fieldOfView : kDefaultFov;
  return f > 0 && f < kPi ? f : kDefaultFov;
}

// The pointing-device sensors a hit activates: those of the nearest group level
// above the geometry that has any enabled ones (an Anchor counts as one of its own
// level); *group is that level.
void SensorsFor(World& world, Impl& d, const RayHit& hit, std::vector<Node*>& out, int* group) {
  out.clear();
  *group = -1;
  int g = d.snap.instances[static_cast<std::size_t>(hit.instance)].group;
  while (g >= 0) {
    const GroupRec& rec = d.snap.groups[static_cast<std::size_t>(g)];
    // The Anchor goes in ahead of the sensors at its level. An Anchor alone is enough to stop the
    // climb, so sensors further up do not see the hit.
    if (rec.node && rec.node->kind() == NodeKind::Anchor) out.push_back(rec.node);
    d.snap.ChildrenAt(world, g, d.kids);
    // The same sensor may appear twice among the children; the find() keeps it from being grabbed
    // and signalled twice.
    for (Node* k : d.kids)
      if (k && IsPointingSensor(k) && std::find(out.begin(), out.end(), k) == out.end()) out.push_back(k);
    if (!out.empty()) {
      *group = g;
      return;
    }
    g = rec.parent;
  }
}

// The result of one ray. group is an index into d.snap.groups and stays -1 when the ray hits
// geometry that has no sensor above it, so hit alone does not permit indexing with it. The raw
// node pointers are meant for the handling of a single event.
struct Pick {
  bool hit = false;
  RayHit ray;
  Vec3 origin, dir;
  std::vector<Node*> sensors;
  int group = -1;
};

void DoPick(World& world, Impl& d, float x, float y, Pick* p) {
  // The snapshot comes first, because the hit's instance number and the group number index into
  // its arrays and would mean nothing after another build.
  d.snap.Build(world, d.cache, d.WorldPos(), d.Up(), d.vp);
  d.Ray(x, y, FovOf(d), &p->origin, &p->dir);
  Avatar a = AvatarOf(d.navInfo);
  float nearPlane = a.radius / 2;
  float far = d.navInfo && d.navInfo->visibilityLimit > 0 ? d.navInfo->visibilityLimit : 1e30f;
  // Casting starts at the near plane, half the avatar's radius along the ray, so geometry closer
  // than that cannot be picked. The length is shortened by the same amount to keep the far limit
  // measured from the eye.
  Vec3 start = p->origin + p->dir * nearPlane;
  p->hit = RayCast(d.snap, start, p->dir, far - nearPlane, false, &p->ray);
  p->sensors.clear();
  p->group = -1;
  if (p->hit) {
    // Makes t count from the eye again: with a radius of 0.25 the ray starts at 0.125, and a hit
    // at 2 becomes 2.125.
    p->ray.t += nearPlane;
    SensorsFor(world, d, p->ray, p->sensors, &p->group);
  }
}

bool Contains(const std::vector<Node*>& v, const Node* n) { return std::find(v.begin(), v.end(), n) != v.end(); }

void SendHit(TouchSensorNode* ts, const Mat4& toWorld, const Mat4& toLocal, const RayHit& hit) {
  Vec3 p = toLocal.TransformPoint(hit.point);
  // Normals transform by the inverse transpose, so the way from world to local takes toWorld and
  // not toLocal. Under uneven scaling, treating the normal as a plain vector would tilt it off the
  // surface.
  Vec3 n = Normalize(TransformNormal(toWorld, hit.normal));
  ts->emit(TouchSensorNode::kHitPointChanged, S(p));
  ts->emit(TouchSensorNode::kHitNormalChanged, S(n));
  ts->emit(TouchSensorNode::kHitTexCoordChanged, SFVec2f{hit.texCoord.x, hit.texCoord.y});
}

// Hover: isOver for TouchSensors and their hit events.
void Hover(Impl& d, const Pick& p, bool* overSensor, std::string* overAnchor) {
  // now collects TouchSensors alone, since they have isOver, while d.hover also takes Anchors and
  // the other sensors for currentObject().
  std::vector<Node*> now;
  *overSensor = false;
  overAnchor->clear();
  d.hover.clear();
  if (p.hit) {
    for (Node* s : p.sensors) {
      *overSensor = true;
      d.hover.push_back(s->weak_from_this());
      if (s->kind() == NodeKind::TouchSensor) now.push_back(s);
      // The first Anchor with a non-empty description supplies the text.
      if (auto* a = As<AnchorNode>(s); a && overAnchor->empty()) *overAnchor = a->description;
    }
  }
  // isOver is sent on changes alone, false to the sensors left behind before true to the new ones.
  // The hit events below go out on every pass while the pointer is over.
  for (Node* s : d.over)
    if (!Contains(now, s)) s->emit(TouchSensorNode::kIsOver, false);
  for (Node* s : now) {
    if (!Contains(d.over, s)) s->emit(TouchSensorNode::kIsOver, true);
    const GroupRec& g = d.snap.groups[static_cast<std::size_t>(p.group)];
    // p.group is valid here: now has entries only if the pick found sensors, and that sets the
    // group.
    SendHit(static_cast<TouchSensorNode*>(s), g.toWorld, g.toWorld.Inverse(), p.ray);
  }
  d.over = std::move(now);
}

// Intersections of origin + t dir with the sphere of radius r at the origin.
bool RaySphere(const Vec3& o, const Vec3& dir, float r, Vec3* out) {
  // Solves a t^2 + b t + c = 0. From (0, 0, 5) along (0, 0, -1) with r = 1: a = 1, b = -10, c =
  // 24, disc = 4, so t = 4 and the near hit is (0, 0, 1).
  float a = Dot(dir, dir), b = 2 * Dot(o, dir), c = Dot(o, o) - r * r;
  float disc = b * b - 4 * a * c;
  if (disc < 0 || a <= 0) return false;
  float t = (-b - std::sqrt(disc)) / (2 * a);
  // A negative near root means the ray starts inside the sphere, or past it; the far root is then
  // tried, and if that is negative too the sphere lies behind.
  if (t < 0) t = (-b + std::sqrt(disc)) / (2 * a);
  if (t < 0) return false;
  *out = o + dir * t;
  return true;
}

void Drag(Impl::Grab& g, const Vec3& worldOrigin, const Vec3& worldDir) {
  // The matrix was stored at the press, so the drag is measured in a fixed frame even if the
  // sensor's parents move meanwhile. dir is not normalised after the transform, which the formulas
  // below allow for.
  Vec3 o = g.toLocal.TransformPoint(worldOrigin);
  Vec3 dir = g.toLocal.TransformVector(worldDir);
  Node* n = g.node;
  if (auto* ps = As<PlaneSensorNode>(n)) {
    // A ray parallel to the plane has no crossing, so the last values stand.
    if (std::fabs(dir.z) < 1e-9f) return;
    // The plane is parallel to local XY through the first hit, so g.start.z sets its depth.
    float t = (g.start.z - o.z) / dir.z;
    if (t < 0) return;  // the plane is behind the viewer
    Vec3 q = o + dir * t;
    // With offset.x 0.5, a start at x = 1 and the pointer now at x = 3, the translation is 2.5; a
    // maxPosition.x of 2 would cut it to 2.
    SFVec3f tr{ps->offset.x + q.x - g.start.x, ps->offset.y + q.y - g.start.y, ps->offset.z};
    // A minimum above the maximum means no limit on that axis, and clamp() requires the ordered
    // pair anyway. Equal values pin the axis.
    if (ps->minPosition.x <= ps->maxPosition.x) tr.x = std::clamp(tr.x, ps->minPosition.x, ps->maxPosition.x);
    if (ps->minPosition.y <= ps->maxPosition.y) tr.y = std::clamp(tr.y, ps->minPosition.y, ps->maxPosition.y);
    // The track point is sent unclamped: it reports where the pointer is, not where the object
    // stops.
    ps->emit(PlaneSensorNode::kTrackPointChanged, S(q));
    ps->emit(PlaneSensorNode::kTranslationChanged, tr);
    g.moved = true;
  } else if (auto* ss = As<SphereSensorNode>(n)) {
    if (!(g.radius > 0)) return;
    Vec3 q;
    if (!RaySphere(o, dir, g.radius, &q)) {
      // Past the sphere's outline: the nearest point of the ray, on the sphere.
      float t = -Dot(o, dir) / Dot(dir, dir);
      // t is held at zero or more so that the point is not taken from behind the viewer.
      q = Normalize(o + dir * std::max(t, 0.0f)) * g.radius;
    }
    // The offset is the right-hand factor, so it is applied first and the turn of this drag comes
    // on top of it.
    Quat r = NormalizeQ(QuatFromTo(g.start, q) * QuatFromAxisAngle(ss->offset));
    ss->emit(SphereSensorNode::kTrackPointChanged, S(q));
    ss->emit(SphereSensorNode::kRotationChanged, AxisAngle(r));
    g.moved = true;
  } else if (auto* cs = As<CylinderSensorNode>(n)) {
    Vec3 q;
    if (g.disk) {
      if (std::fabs(dir.y) < 1e-9f) return;
      // In disk mode the pointer moves on a plane across the Y axis, at the height of the first
      // hit.
      float t = (g.start.y - o.y) / dir.y;
      if (t < 0) return;
      q = o + dir * t;
    } else {
      // The virtual cylinder through the first hit, about the local Y axis.
      float a = dir.x * dir.x + dir.z * dir.z, b = 2 * (o.x * dir.x + o.z * dir.z),
            c = o.x * o.x + o.z * o.z - g.radius * g.radius;
      float disc = b * b - 4 * a * c;
      float t;
      if (a > 1e-12f && disc >= 0) {
        t = (-b - std::sqrt(disc)) / (2 * a);
        if (t < 0) t = (-b + std::sqrt(disc)) / (2 * a);
      } else {
        // When the ray misses the cylinder, the root's midpoint -b / (2a) is where it passes
        // closest to the axis. A ray parallel to the axis has no such point and uses its origin.
        t = a > 1e-12f ? -b / (2 * a) : 0;
      }
      q = o + dir * std::max(t, 0.0f);
      if (!(a > 1e-12f && disc >= 0)) {
        // Pushes the missed point out to the cylinder's radius and keeps its height, so the angle
        // goes on changing smoothly past the outline.
        Vec3 radial = Normalize(Vec3{q.x, 0, q.z}) * g.radius;
        q = {radial.x, q.y, radial.z};
      }
    }
    float raw = Azimuth(q) - Azimuth(g.start);
    // Continuous through full turns.
    float diff = raw - g.lastRaw;
    // A step of more than half a turn between two events is taken as the wrap of the angle. If raw
    // goes from 3.1 to -3.1, diff is -6.2, turns gains 2 pi and the total becomes about 3.18
    // instead of jumping back.
    if (diff > kPi) g.turns -= 2 * kPi;
    else if (diff < -kPi) g.turns += 2 * kPi;
    g.lastRaw = raw;
    float angle = cs->offset + raw + g.turns;
    // The limit applies to the sum alone; raw and turns keep running beyond it, so the pointer has
    // to come back by the same amount before the object moves again.
    if (cs->minAngle <= cs->maxAngle) angle = std::clamp(angle, cs->minAngle, cs->maxAngle);
    cs->emit(CylinderSensorNode::kTrackPointChanged, S(q));
    cs->emit(CylinderSensorNode::kRotationChanged, SFRotation{0, 1, 0, angle});
    g.moved = true;
  }
}

// Starts a hold on the sensors of one pick. They share a group, so one inverse serves them all.
// The caller must have checked that the pick has sensors, as p.group indexes the array at once.
void Activate(World& world, Impl& d, const Pick& p) {
  const GroupRec& grp = d.snap.groups[static_cast<std::size_t>(p.group)];
  Mat4 toLocal = grp.toWorld.Inverse();
  d.grabs.clear();
  d.pressedAnchor = nullptr;
  for (Node* s : p.sensors) {
    if (s->kind() == NodeKind::Anchor) {
      // An Anchor gets no grab; it is remembered, and opens at the release if the pointer is still
      // over it.
      d.pressedAnchor = s;
      continue;
    }
    Impl::Grab g;
    g.node = s;
    g.toWorld = grp.toWorld;
    g.toLocal = toLocal;
    g.start = toLocal.TransformPoint(p.ray.point);
    switch (s->kind()) {
      case NodeKind::TouchSensor:
        s->emit(TouchSensorNode::kIsActive, true);
        break;
      case NodeKind::PlaneSensor:
        s->emit(PlaneSensorNode::kIsActive, true);
        break;
      case NodeKind::SphereSensor:
        // The virtual sphere is centred on the local origin and passes through the first hit.
        g.radius = Length(g.start);
        s->emit(SphereSensorNode::kIsActive, true);
        break;
      case NodeKind::CylinderSensor: {
        auto* cs = static_cast<CylinderSensorNode*>(s);
        Vec3 bearing = Normalize(toLocal.TransformVector(p.dir));
        // The angle between the ray and the local Y axis, folded by fabs to 0 through pi/2.
        // Looking straight down gives 0, which selects the disk for a positive diskAngle; looking
        // level gives pi/2. The clamp protects acos from rounding slightly above 1.
        float angle = std::acos(std::clamp(std::fabs(bearing.y), 0.0f, 1.0f));
        g.disk = angle < cs->diskAngle;
        g.radius = std::sqrt(g.start.x * g.start.x + g.start.z * g.start.z);
        // A hit on the axis itself leaves a cylinder with no radius, so the disk is used whatever
        // the angle.
        if (!g.disk && !(g.radius > 1e-6f)) g.disk = true;
        s->emit(CylinderSensorNode::kIsActive, true);
        break;
      }
      default:
        // Continues the loop over the sensors, so a node of another kind is not added to the
        // grabs.
        continue;
    }
    d.grabs.push_back(g);
  }
  (void)world;
}

void Deactivate(World& world, Impl& d, const Pick& p) {
  for (Impl::Grab& g : d.grabs) {
    Node* s = g.node;
    switch (s->kind()) {
      case NodeKind::TouchSensor:
        s->emit(TouchSensorNode::kIsActive, false);
        // touchTime needs the release to be over the same sensor; dragging off before letting go
        // cancels the click.
        if (p.hit && Contains(p.sensors, s)) s->emit(TouchSensorNode::kTouchTime, world.now());
        break;
      case NodeKind::PlaneSensor: {
        auto* ps = static_cast<PlaneSensorNode*>(s);
        ps->emit(PlaneSensorNode::kIsActive, false);
        // Without a drag, translation_changed still holds the value of an earlier one or its
        // default, so moved guards the offset. The clamped translation becomes the offset, and the
        // next drag continues from where the object stopped. The other two sensors do likewise.
        if (ps->autoOffset && g.moved) {
          ps->setField(PlaneSensorNode::kOffset, ps->translation_changed);
          ps->emit(PlaneSensorNode::kOffset, ps->translation_changed);
        }
        break;
      }
      case NodeKind::SphereSensor: {
        auto* ss = static_cast<SphereSensorNode*>(s);
        ss->emit(SphereSensorNode::kIsActive, false);
        if (ss->autoOffset && g.moved) {
          ss->setField(SphereSensorNode::kOffset, ss->rotation_changed);
          ss->emit(SphereSensorNode::kOffset, ss->rotation_changed);
        }
        break;
      }
      case NodeKind::CylinderSensor: {
        auto* cs = static_cast<CylinderSensorNode*>(s);
        cs->emit(CylinderSensorNode::kIsActive, false);
        if (cs->autoOffset && g.moved) {
          float a = cs->rotation_changed.angle;
          cs->setField(CylinderSensorNode::kOffset, a);
          cs->emit(CylinderSensorNode::kOffset, a);
        }
        break;
      }
      default:
        break;
    }
  }
  d.grabs.clear();
}

void OpenAnchor(World& world, Impl& d, AnchorNode* a) {
  if (a->url.empty()) return;
  const std::string& first = a->url.front();
  // The first URL alone decides: "#Name" binds that viewpoint through a queued event and makes no
  // request to the host. A name that matches no viewpoint does nothing.
  if (!first.empty() && first[0] == '#') {
    // A viewpoint of this world.
    if (auto* vp = As<ViewpointNode>(world.findNode(std::string_view(first).substr(1))))
      world.queueEvent(vp, ViewpointNode::kSetBind, true);
    return;
  }
  AnchorRequest r;
  r.url = a->url;
  r.parameter = a->parameter;
  r.description = a->description;
  // Relative URLs resolve against the file the Anchor came from, and against the world's URL if it
  // has none. Without either they are passed on as written.
  std::string base = a->sourceUrl().empty() ? world.url() : a->sourceUrl();
  for (const std::string& u : a->url) r.resolvedUrl.push_back(base.empty() ? u : ResolveUrl(base, u));
  d.anchorRequests.push_back(std::move(r));
}

}  // namespace

// Runs the event stored in d.pending. Events that use the pointer's position pick afresh, because
// the scene or the camera may have changed since the last one.
void HandlePointer(World& world, Impl& d, bool* overSensor, std::string* overAnchor) {
  Impl::PointerEvent ev = d.pending;
  Pick p;
  switch (ev.kind) {
    case Impl::PointerEvent::Leave: {
      for (Node* s : d.over) s->emit(TouchSensorNode::kIsOver, false);
      d.over.clear();
      d.hover.clear();
      *overSensor = false;
      overAnchor->clear();
      return;
    }
    case Impl::PointerEvent::Move: {
      DoPick(world, d, ev.x, ev.y, &p);
      if (d.grabs.empty()) {
        Hover(d, p, overSensor, overAnchor);
        return;
      }
      // A sensor that was disabled while active lets go.
      for (auto it = d.grabs.begin(); it != d.grabs.end();) {
        if (IsPointingSensor(it->node)) {
          ++it;
          continue;
        }
        it->node->emit(it->node->nodeType().find("isActive"), false);
        it = d.grabs.erase(it);
      }
      // During a hold, only the grabbed TouchSensors get isOver changes; other sensors under the
      // pointer stay quiet until the release runs Hover again.
      std::vector<Node*> over;
      for (Impl::Grab& g : d.grabs) {
        if (auto* ts = As<TouchSensorNode>(g.node)) {
          bool on = p.hit && Contains(p.sensors, ts);
          if (on != Contains(d.over, ts)) ts->emit(TouchSensorNode::kIsOver, on);
          if (on) {
            SendHit(ts, g.toWorld, g.toLocal, p.ray);
            over.push_back(ts);
          }
        } else {
          Drag(g, p.origin, p.dir);
        }
      }
      d.over = std::move(over);
      return;
    }
    case Impl::PointerEvent::Press: {
      DoPick(world, d, ev.x, ev.y, &p);
      // Hover goes before Activate, so a TouchSensor first pressed without a preceding move sends
      // isOver before isActive.
      Hover(d, p, overSensor, overAnchor);
      if (p.hit && !p.sensors.empty()) Activate(world, d, p);
      return;
    }
    case Impl::PointerEvent::Release: {
      DoPick(world, d, ev.x, ev.y, &p);
      // The order matters: the hold ends first, then the Anchor opens, and Hover last picks up
      // whatever lies under the pointer now that nothing is held.
      Deactivate(world, d, p);
      if (d.pressedAnchor) {
        if (p.hit && Contains(p.sensors, d.pressedAnchor))
          OpenAnchor(world, d, static_cast<AnchorNode*>(d.pressedAnchor));
        d.pressedAnchor = nullptr;
      }
      Hover(d, p, overSensor, overAnchor);
      return;
    }
    case Impl::PointerEvent::ActivatePress:
    case Impl::PointerEvent::ActivateRelease: {
      // A click the host makes on a sensor or Anchor: the press and the release are
      // cascades of their own, as a user's are (an eventOut sends once per cascade).
      NodePtr n = d.activating.lock();
      // The node is held weakly, and the cascade of the press may have removed it before the
      // release is handled.
      if (!n || n->world() != &world) return;
      bool press = ev.kind == Impl::PointerEvent::ActivatePress;
      if (auto* a = As<AnchorNode>(n.get())) {
        // Opens on the release half, so one activation makes a single request.
        if (!press) OpenAnchor(world, d, a);
        return;
      }
      int active = n->nodeType().find("isActive");
      if (active < 0) return;
      n->emit(active, press);
      if (!press && n->kind() == NodeKind::TouchSensor) n->emit(TouchSensorNode::kTouchTime, world.now());
      return;
    }
  }
}

// --- environmental sensors ----------------------------------------------------------------------

namespace {

bool InBox(const Vec3& p, const SFVec3f& center, const SFVec3f& size) {
  // A size of zero or less on an axis switches the sensor off. The test below includes the faces:
  // with size 2 about 0, x = 1 is inside.
  if (!(size.x > 0 && size.y > 0 && size.z > 0)) return false;
  return std::fabs(p.x - center.x) <= size.x / 2 && std::fabs(p.y - center.y) <= size.y / 2 &&
         std::fabs(p.z - center.z) <= size.z / 2;
}

// Whether any part of the box (sensor coordinates) is inside the view frustum.
bool Visible(const Impl& d, const EnvSensor& e, const SFVec3f& center, const SFVec3f& size) {
  if (!(size.x > 0 && size.y > 0 && size.z > 0)) return false;
  Quat inv = Conjugate(d.WorldOri());
  Vec3 eye = d.WorldPos();
  // The field of view belongs to the smaller side and the larger side sees more. At 800 by 600
  // with a field of view of pi/2, t = 1, so ty = 1 and tx = 1.33.
  float s = static_cast<float>(std::min(d.width, d.height));
  float t = std::tan(FovOf(d) / 2);
  float tx = static_cast<float>(d.width) / s * t, ty = static_cast<float>(d.height) / s * t;
  Avatar a = AvatarOf(d.navInfo);
  float nearPlane = a.radius / 2;
  // Zero stands for no far limit, and the far test is skipped for it.
  float far = d.navInfo && d.navInfo->visibilityLimit > 0 ? d.navInfo->visibilityLimit : 0;
  Vec3 c[8];
  for (int i = 0; i < 8; ++i) {
    // The three low bits of i pick the signs, so i = 5 (binary 101) is the corner at +x, -y, +z.
    Vec3 local{center.x + ((i & 1) ? 0.5f : -0.5f) * size.x, center.y + ((i & 2) ? 0.5f : -0.5f) * size.y,
               center.z + ((i & 4) ? 0.5f : -0.5f) * size.z};
    c[i] = Rotate(inv, e.toWorld.TransformPoint(local) - eye);
  }
  // Outside when every corner is beyond one plane (camera looks along -Z).
  auto allOut = [&](auto&& outside) {
    for (const Vec3& p : c)
      if (!outside(p)) return false;
    return true;
  };
  // In camera coordinates the depth is -p.z. A box that straddles a plane or surrounds the eye has
  // no plane with all eight corners beyond it, so it counts as visible.
  if (allOut([&](const Vec3& p) { return -p.z < nearPlane; })) return false;
  if (far > 0 && allOut([&](const Vec3& p) { return -p.z > far; })) return false;
  if (allOut([&](const Vec3& p) { return p.x > tx * -p.z; })) return false;
  if (allOut([&](const Vec3& p) { return p.x < -tx * -p.z; })) return false;
  if (allOut([&](const Vec3& p) { return p.y > ty * -p.z; })) return false;
  if (allOut([&](const Vec3& p) { return p.y < -ty * -p.z; })) return false;
  return true;
}

}  // namespace

// Compares the sensors of the current snapshot with the states kept in d.env and sends the
// differences. It reads d.snap as it stands, so the snapshot must be up to date for the camera
// beforehand.
void EvaluateEnvironment(World& world, Impl& d, double now) {
  for (auto& [n, st] : d.env) st.seen = false;
  Vec3 eye = d.WorldPos();
  Quat ori = d.WorldOri();
  struct Result {
    bool inside = false;
    SFVec3f pos;
    SFRotation ori;
  };
  std::unordered_map<Node*, Result> results;
  for (const EnvSensor& e : d.snap.sensors) {
    Result& r = results[e.node];
    // A node used in several places has one entry per place but one result. The first place that
    // has the viewer inside, or is visible, settles it.
    if (r.inside) continue;
    if (auto* ps = As<ProximitySensorNode>(e.node)) {
      Vec3 local = e.toLocal.TransformPoint(eye);
      if (ps->enabled && InBox(local, ps->center, ps->size)) {
        r.inside = true;
        r.pos = S(local);
        // Undoing the sensor's rotation and then applying the viewer's gives the viewer's
        // orientation as seen in the sensor's coordinates.
        Quat lo = NormalizeQ(Conjugate(QuatFromMatrix(e.toWorld)) * ori);
        r.ori = AxisAngle(lo);
      }
    } else if (auto* vs = As<VisibilitySensorNode>(e.node)) {
      r.inside = vs->enabled && Visible(d, e, vs->center, vs->size);
    }
  }
  auto enter = [&](Node* n, Impl::EnvState& st) {
    st.active = true;
    if (auto* ps = As<ProximitySensorNode>(n)) {
      ps->emit(ProximitySensorNode::kIsActive, true);
      ps->emit(ProximitySensorNode::kEnterTime, now);
    } else if (auto* vs = As<VisibilitySensorNode>(n)) {
      vs->emit(VisibilitySensorNode::kIsActive, true);
      vs->emit(VisibilitySensorNode::kEnterTime, now);
    }
  };
  auto leave = [&](Node* n, Impl::EnvState& st) {
    st.active = false;
    if (auto* ps = As<ProximitySensorNode>(n)) {
      ps->emit(ProximitySensorNode::kIsActive, false);
      ps->emit(ProximitySensorNode::kExitTime, now);
    } else if (auto* vs = As<VisibilitySensorNode>(n)) {
      vs->emit(VisibilitySensorNode::kIsActive, false);
      vs->emit(VisibilitySensorNode::kExitTime, now);
    }
  };
  for (auto& [n, r] : results) {
    Impl::EnvState& st = d.env[n];
    // d.env is keyed by address, and a new node may reuse the address of a deleted one. An expired
    // owner therefore gets a fresh state, or the newcomer would inherit the old active flag.
    if (st.owner.expired()) st = Impl::EnvState{n->weak_from_this()};
    st.seen = true;
    bool entering = r.inside && !st.active;
    if (entering) enter(n, st);
    else if (!r.inside && st.active) leave(n, st);
    if (r.inside && n->kind() == NodeKind::ProximitySensor) {
      // Position and orientation are sent on entry and after that only when they differ from the
      // last values sent, so a viewer at rest causes no events.
      if (entering || !(st.pos == r.pos)) n->emit(ProximitySensorNode::kPositionChanged, r.pos);
      if (entering || !(st.ori == r.ori)) n->emit(ProximitySensorNode::kOrientationChanged, r.ori);
      st.pos = r.pos;
      st.ori = r.ori;
    }
  }
  // Sensors no longer in the scene graph (removed, or in a Switch choice not shown).
  for (auto it = d.env.begin(); it != d.env.end();) {
    if (it->second.seen) {
      ++it;
      continue;
    }
    // Exit events need a live node that was active; for a deleted one the entry is simply erased.
    if (auto owner = it->second.owner.lock(); owner && it->second.active) leave(owner.get(), it->second);
    it = d.env.erase(it);
  }
  // Collision: collideTime when contact begins.
  for (Node* n : d.newContacts)
    if (!d.contacts.count(n)) n->emit(CollisionNode::kCollideTime, now);
  d.contacts = d.newContacts;
  (void)world;
}

}  // namespace pavonix::nav
