// Behaviour of the built-in nodes: grouping, bindables, time, interpolators,
// transforms, Billboard, LOD, Switch, Inline, Script and prototype instances.
#include <algorithm>
#include <cmath>
#include <limits>

#include "pavonix/vrml/nodes.h"
#include "media.h"
#include "pavonix/vrml/world.h"
#include "proto.h"

namespace pavonix {

namespace {
SFRotation Inverse(const SFRotation& r) { return {r.x, r.y, r.z, -r.angle}; }
double Dot(const SFVec3f& a, const SFVec3f& b) {
  return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}
SFVec3f Cross(const SFVec3f& a, const SFVec3f& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
SFVec3f Scaled(const SFVec3f& a, double s) {
  return {static_cast<float>(a.x * s), static_cast<float>(a.y * s), static_cast<float>(a.z * s)};
}
SFVec3f Sub(const SFVec3f& a, const SFVec3f& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Len(const SFVec3f& a) { return std::sqrt(Dot(a, a)); }
SFVec3f Unit(const SFVec3f& a) {
  double l = Len(a);
  return l > 0 ? Scaled(a, 1 / l) : SFVec3f{0, 0, 0};
}
}  // namespace

Mat4 TransformNode::matrix() const {
  return Mat4::Translate(V(translation)) * Mat4::Translate(V(center)) * Mat4::Rotate(rotation) *
         Mat4::Rotate(scaleOrientation) * Mat4::Scale(V(scale)) *
         Mat4::Rotate(Inverse(scaleOrientation)) * Mat4::Translate(-V(center));
}

namespace {
// Spherical interpolation of two directions; the result has unit length.
SFVec3f SlerpDir(const SFVec3f& a0, const SFVec3f& b0, double t) {
  SFVec3f a = Unit(a0), b = Unit(b0);
  double d = std::clamp(Dot(a, b), -1.0, 1.0);
  double th = std::acos(d);
  SFVec3f r;
  if (th < 1e-6) {
    r = {static_cast<float>(a.x + (b.x - a.x) * t), static_cast<float>(a.y + (b.y - a.y) * t),
         static_cast<float>(a.z + (b.z - a.z) * t)};
  } else {
    double s = std::sin(th);
    if (s < 1e-6) {
      // Opposite directions: no unique arc; go linearly (through the normalisation).
      r = {static_cast<float>(a.x + (b.x - a.x) * t), static_cast<float>(a.y + (b.y - a.y) * t),
           static_cast<float>(a.z + (b.z - a.z) * t)};
    } else {
      double k0 = std::sin((1 - t) * th) / s, k1 = std::sin(t * th) / s;
      r = {static_cast<float>(a.x * k0 + b.x * k1), static_cast<float>(a.y * k0 + b.y * k1),
           static_cast<float>(a.z * k0 + b.z * k1)};
    }
  }
  SFVec3f u = Unit(r);
  return Len(u) > 0 ? u : a;
}
}  // namespace

SFRotation BillboardNode::rotationFor(const SFVec3f& viewer, const SFVec3f& viewerUp) const {
  SFVec3f axis = axisOfRotation;
  if (Len(axis) <= 0) {
    // Screen-aligned: local Z towards the viewer, local Y along the viewer's up.
    SFVec3f z = Unit(viewer);
    if (Len(z) <= 0) return {0, 0, 1, 0};
    SFVec3f x = Unit(Cross(viewerUp, z));
    if (Len(x) <= 0) return {0, 0, 1, 0};
    SFVec3f y = Cross(z, x);
    return AxisAngle(QuatFromBasis(V(x), V(y), V(z)), AngleRange::Full);
  }
  SFVec3f a = Unit(axis);
  SFVec3f v = Sub(viewer, Scaled(a, Dot(viewer, a)));
  SFVec3f zl = Sub(SFVec3f{0, 0, 1}, Scaled(a, a.z));
  if (Len(v) < 1e-9 || Len(zl) < 1e-9) return {a.x, a.y, a.z, 0};
  double angle = std::atan2(Dot(Cross(zl, v), a), Dot(zl, v));
  return {a.x, a.y, a.z, static_cast<float>(angle)};
}

int LODNode::levelFor(const SFVec3f& viewer) const {
  if (level.empty()) {
    activeLevel = -1;
    return -1;
  }
  double d = Len(Sub(viewer, center));
  int i = 0;
  while (static_cast<std::size_t>(i) < range.size() && d >= range[static_cast<std::size_t>(i)]) ++i;
  i = std::min(i, static_cast<int>(level.size()) - 1);
  activeLevel = i;
  return i;
}

Node* SwitchNode::chosen() const {
  if (whichChoice < 0 || static_cast<std::size_t>(whichChoice) >= choice.size()) return nullptr;
  return choice[static_cast<std::size_t>(whichChoice)].get();
}

const MFNode* ChildrenOf(Node* n) {
  if (!n) return nullptr;
  switch (n->kind()) {
    case NodeKind::Anchor: case NodeKind::Billboard: case NodeKind::Collision:
    case NodeKind::Group: case NodeKind::Transform:
      return &static_cast<GroupingNode*>(n)->children;
    case NodeKind::Inline:
      return &static_cast<InlineNode*>(n)->children;
    default:
      return nullptr;
  }
}

// --- grouping ----------------------------------------------------------------------------

GroupingNode::GroupingNode(const NodeType& t) : Node(t), childrenIndex_(t.find("children")) {}

void GroupingNode::processEvent(int index, const FieldValue& value, double timestamp) {
  if (index != 0 && index != 1) {
    Node::processEvent(index, value, timestamp);
    return;
  }
  const MFNode* nodes = std::get_if<MFNode>(&value);
  if (!nodes) return;
  bool changed = false;
  if (index == 0) {  // addChildren: nodes not yet children are appended
    for (const NodePtr& n : *nodes) {
      if (!n || std::find(children.begin(), children.end(), n) != children.end()) continue;
      children.push_back(n);
      changed = true;
    }
  } else {  // removeChildren
    for (const NodePtr& n : *nodes) {
      auto it = std::find(children.begin(), children.end(), n);
      if (it != children.end()) {
        children.erase(it);
        changed = true;
      }
    }
  }
  if (changed) {
    if (index == 0 && world())
      for (const NodePtr& n : *nodes) world()->adoptTree(n);
    touch();
    emit(childrenIndex_, children);
  }
}

// --- bindables -----------------------------------------------------------------------------

namespace {
BindableKind KindOf(NodeKind k) {
  switch (k) {
    case NodeKind::Viewpoint: return BindableKind::Viewpoint;
    case NodeKind::NavigationInfo: return BindableKind::NavigationInfo;
    case NodeKind::Background: return BindableKind::Background;
    default: return BindableKind::Fog;
  }
}
}  // namespace

BindableNode::BindableNode(const NodeType& t)
    : Node(t), bindKind_(KindOf(t.kind())), setBindIndex_(t.find("set_bind")),
      isBoundIndex_(t.find("isBound")) {}

void BindableNode::attached() {
  if (world()) world()->registerBindable(this);
}

void BindableNode::processEvent(int index, const FieldValue& value, double timestamp) {
  if (index == setBindIndex_) {
    if (const bool* b = std::get_if<bool>(&value); b && world()) world()->bind(this, *b, timestamp);
    return;
  }
  Node::processEvent(index, value, timestamp);
}

// --- time ------------------------------------------------------------------------------------

void TimeDependentNode::attached() {
  if (world()) world()->registerTimeDependent(this);
}

void TimeSensorNode::initialize(double) {}

void TimeSensorNode::activate(double now) {
  active = true;
  activatedAt_ = now;
  lastCycle_ = std::floor((now - startTime) / cycleInterval);
  emit(kIsActive, true);
  emit(kCycleTime, now);
}

void TimeSensorNode::deactivate(double now, double stopAt) {
  double e = stopAt - startTime;
  double f = 0;
  if (cycleInterval > 0) {
    double c = e / cycleInterval;
    f = c - std::floor(c);
    if (f == 0 && e > 0) f = 1;
  }
  emit(kFractionChanged, static_cast<float>(f));
  emit(kTime, now);
  active = false;
  emit(kIsActive, false);
}

void TimeSensorNode::tick(double now) {
  bool hadTick = ticked_;
  double previous = lastTick_;
  ticked_ = true;
  lastTick_ = now;
  if (!enabled || cycleInterval <= 0) return;
  bool stopsAtStopTime = stopTime > startTime;
  double stopAt = std::numeric_limits<double>::infinity();
  if (stopsAtStopTime) stopAt = stopTime;
  if (!loop) stopAt = std::min(stopAt, startTime + cycleInterval);
  if (!active) {
    if (now < startTime) return;
    if (now >= stopAt) {
      // The whole run fell between two ticks (a frame rate slower than the cycle):
      // the run's end state still goes out, so what it drives arrives where it
      // should. Nothing was active at any tick, so isActive stays quiet.
      if (hadTick && previous < startTime) {
        double e = stopAt - startTime, c = e / cycleInterval, f = c - std::floor(c);
        if (f == 0 && e > 0) f = 1;
        emit(kCycleTime, now);
        emit(kFractionChanged, static_cast<float>(f));
        emit(kTime, now);
      }
      return;
    }
    activate(now);
  }
  if (now >= stopAt) {
    deactivate(now, stopAt);
    return;
  }
  double c = (now - startTime) / cycleInterval;
  double cycle = std::floor(c);
  double f = c - cycle;
  if (f == 0 && now > startTime) f = 1;
  if (cycle > lastCycle_ && f != 1) {
    lastCycle_ = cycle;
    emit(kCycleTime, now);
  }
  emit(kFractionChanged, static_cast<float>(f));
  emit(kTime, now);
}

void TimeSensorNode::processEvent(int index, const FieldValue& value, double timestamp) {
  switch (index) {
    case kCycleInterval:
    case kStartTime:
      if (active) return;  // ignored while running
      break;
    case kStopTime:
      if (active) {
        const double* t = std::get_if<double>(&value);
        if (t && *t <= startTime) return;
      }
      break;
    case kEnabled: {
      Node::processEvent(index, value, timestamp);
      if (!enabled && active) {
        active = false;
        emit(kIsActive, false);
      }
      return;
    }
    default:
      break;
  }
  Node::processEvent(index, value, timestamp);
}

// AudioClip and MovieTexture: active from startTime until stopTime (when later than
// startTime) or, without loop, until the media has played once (duration / rate, once
// the duration is known).
namespace {
template <class N> double Rate(const N& n) {
  if constexpr (std::is_same_v<N, AudioClipNode>) return n.pitch > 0 ? n.pitch : 1.0;
  else return n.speed != 0 ? std::fabs(static_cast<double>(n.speed)) : 1.0;
}
template <class N> void MediaTick(N& n, double now) {
  bool run = now >= n.startTime && !(n.stopTime > n.startTime && now >= n.stopTime);
  if (run && !n.loop && n.duration > 0 && now >= n.startTime + n.duration / Rate(n)) run = false;
  if (run == n.isActive) return;
  if (run) n.activeSince = now;
  n.emit(N::kIsActive, run);
}
template <class N> double MediaTime(const N& n, double now) {
  if (!n.isActive) return 0;
  double t = (now - n.startTime) * Rate(n);
  if (n.duration > 0) {
    if (n.loop) t = std::fmod(t, n.duration);
    t = std::clamp(t, 0.0, n.duration);
  }
  if constexpr (std::is_same_v<N, MovieTextureNode>)
    if (n.speed < 0 && n.duration > 0) t = n.duration - t;  // plays backwards
  return std::max(t, 0.0);
}
template <class N> bool MediaIgnores(const N& n, int index, const FieldValue& value) {
  // As for TimeSensor: startTime is ignored while active, stopTime when not after startTime.
  if (!n.isActive) return false;
  if (index == N::kStartTime) return true;
  if (index == N::kStopTime) {
    const double* t = std::get_if<double>(&value);
    return t && *t <= n.startTime;
  }
  return false;
}
}  // namespace

void AudioClipNode::tick(double now) { MediaTick(*this, now); }
void MovieTextureNode::tick(double now) { MediaTick(*this, now); }
double AudioClipNode::mediaTime(double now) const { return MediaTime(*this, now); }
double MovieTextureNode::mediaTime(double now) const { return MediaTime(*this, now); }
void AudioClipNode::setDuration(double seconds) {
  duration = seconds;
  emit(kDurationChanged, seconds);
}
void MovieTextureNode::setDuration(double seconds) {
  duration = seconds;
  emit(kDurationChanged, seconds);
}
void AudioClipNode::processEvent(int index, const FieldValue& value, double timestamp) {
  if (MediaIgnores(*this, index, value)) return;
  Node::processEvent(index, value, timestamp);
  if (index == kUrl) internal::RequestDuration(*this);
}
void MovieTextureNode::processEvent(int index, const FieldValue& value, double timestamp) {
  if (MediaIgnores(*this, index, value)) return;
  Node::processEvent(index, value, timestamp);
  if (index == kUrl) internal::RequestDuration(*this);
}
void AudioClipNode::attached() {
  TimeDependentNode::attached();
  internal::RequestDuration(*this);
}
void MovieTextureNode::attached() {
  TimeDependentNode::attached();
  internal::RequestDuration(*this);
}

// --- interpolators -------------------------------------------------------------------------

bool InterpolatorNode::locate(float f, std::size_t valueCount, std::size_t& i, float& t) const {
  std::size_t n = std::min(key.size(), valueCount);
  if (n == 0) return false;
  t = 0;
  if (!(f > key[0])) {  // also NaN
    i = 0;
    return true;
  }
  if (f >= key[n - 1]) {
    i = n - 1;
    return true;
  }
  auto it = std::upper_bound(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(n), f);
  std::size_t j = static_cast<std::size_t>(it - key.begin());  // key[j-1] <= f < key[j]
  i = j - 1;
  float span = key[j] - key[i];
  t = span > 0 ? (f - key[i]) / span : 0;
  return true;
}

namespace {
float Lerp(float a, float b, float t) { return a + (b - a) * t; }
SFVec3f Lerp(const SFVec3f& a, const SFVec3f& b, float t) {
  return {Lerp(a.x, b.x, t), Lerp(a.y, b.y, t), Lerp(a.z, b.z, t)};
}
}  // namespace

void ScalarInterpolatorNode::processEvent(int index, const FieldValue& value, double timestamp) {
  if (index != kSetFraction) return Node::processEvent(index, value, timestamp);
  const float* f = std::get_if<float>(&value);
  std::size_t i;
  float t;
  if (!f || !locate(*f, keyValue.size(), i, t)) return;
  float v = t > 0 ? Lerp(keyValue[i], keyValue[i + 1], t) : keyValue[i];
  emit(kValueChanged, v);
}

void PositionInterpolatorNode::processEvent(int index, const FieldValue& value, double timestamp) {
  if (index != kSetFraction) return Node::processEvent(index, value, timestamp);
  const float* f = std::get_if<float>(&value);
  std::size_t i;
  float t;
  if (!f || !locate(*f, keyValue.size(), i, t)) return;
  SFVec3f v = t > 0 ? Lerp(keyValue[i], keyValue[i + 1], t) : keyValue[i];
  emit(kValueChanged, v);
}

namespace {
// Hue in degrees [0, 360), saturation and value in [0, 1].
struct Hsv {
  double h, s, v;
};
Hsv ToHsv(const SFColor& c) {
  double r = c.r, g = c.g, b = c.b;
  double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
  Hsv out{0, mx > 0 ? d / mx : 0, mx};
  if (d > 0) {
    if (mx == r) out.h = 60 * std::fmod((g - b) / d, 6.0);
    else if (mx == g) out.h = 60 * ((b - r) / d + 2);
    else out.h = 60 * ((r - g) / d + 4);
    if (out.h < 0) out.h += 360;
  }
  return out;
}
SFColor FromHsv(Hsv c) {
  double h = std::fmod(c.h, 360.0);
  if (h < 0) h += 360;
  double x = c.v * c.s, m = c.v - x;
  double hp = h / 60, y = x * (1 - std::fabs(std::fmod(hp, 2.0) - 1));
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(hp) % 6) {
    case 0: r = x; g = y; break;
    case 1: r = y; g = x; break;
    case 2: g = x; b = y; break;
    case 3: g = y; b = x; break;
    case 4: r = y; b = x; break;
    default: r = x; b = y; break;
  }
  return {static_cast<float>(r + m), static_cast<float>(g + m), static_cast<float>(b + m)};
}
// The standard interpolates colours linearly in HSV space; hue goes the shorter way
// round, and a grey end (no hue) takes the other end's hue.
SFColor LerpHsv(const SFColor& a, const SFColor& b, double t) {
  Hsv x = ToHsv(a), y = ToHsv(b);
  if (x.s == 0) x.h = y.h;
  if (y.s == 0) y.h = x.h;
  double dh = y.h - x.h;
  if (dh > 180) dh -= 360;
  if (dh < -180) dh += 360;
  return FromHsv({x.h + dh * t, x.s + (y.s - x.s) * t, x.v + (y.v - x.v) * t});
}
}  // namespace

void ColorInterpolatorNode::processEvent(int index, const FieldValue& value, double timestamp) {
  if (index != kSetFraction) return Node::processEvent(index, value, timestamp);
  const float* f = std::get_if<float>(&value);
  std::size_t i;
  float t;
  if (!f || !locate(*f, keyValue.size(), i, t)) return;
  SFColor v = keyValue[i];
  if (t > 0) v = LerpHsv(v, keyValue[i + 1], t);
  emit(kValueChanged, v);
}

void OrientationInterpolatorNode::processEvent(int index, const FieldValue& value,
                                               double timestamp) {
  if (index != kSetFraction) return Node::processEvent(index, value, timestamp);
  const float* f = std::get_if<float>(&value);
  std::size_t i;
  float t;
  if (!f || !locate(*f, keyValue.size(), i, t)) return;
  SFRotation v = keyValue[i];
  if (t > 0) v = AxisAngle(Slerp(QuatFromAxisAngle(keyValue[i]), QuatFromAxisAngle(keyValue[i + 1]), t),
                            AngleRange::Full);
  emit(kValueChanged, v);
}

namespace {
// Key-frame interpolation of a list of n values per key.
template <class F>
bool ListFrames(const MFFloat& key, std::size_t total, std::size_t& n) {
  if (key.empty() || total == 0 || total % key.size() != 0) return false;
  n = total / key.size();
  return true;
}
}  // namespace

void CoordinateInterpolatorNode::processEvent(int index, const FieldValue& value,
                                              double timestamp) {
  if (index != kSetFraction) return Node::processEvent(index, value, timestamp);
  const float* f = std::get_if<float>(&value);
  std::size_t n = 0, i;
  float t;
  if (!f || !ListFrames<void>(key, keyValue.size(), n) || !locate(*f, key.size(), i, t)) return;
  MFVec3f out(n);
  for (std::size_t k = 0; k < n; ++k) {
    const SFVec3f& a = keyValue[i * n + k];
    out[k] = t > 0 ? Lerp(a, keyValue[(i + 1) * n + k], t) : a;
  }
  emit(kValueChanged, out);
}

void NormalInterpolatorNode::processEvent(int index, const FieldValue& value, double timestamp) {
  if (index != kSetFraction) return Node::processEvent(index, value, timestamp);
  const float* f = std::get_if<float>(&value);
  std::size_t n = 0, i;
  float t;
  if (!f || !ListFrames<void>(key, keyValue.size(), n) || !locate(*f, key.size(), i, t)) return;
  MFVec3f out(n);
  for (std::size_t k = 0; k < n; ++k) {
    const SFVec3f& a = keyValue[i * n + k];
    out[k] = t > 0 ? SlerpDir(a, keyValue[(i + 1) * n + k], t) : Unit(a);
  }
  emit(kValueChanged, out);
}

// --- geometry eventIns that set plain fields --------------------------------------------

namespace {
template <class N> bool SetFrom(N& n, void* dst, FieldType t, const FieldValue& v) {
  if (!AssignField(FieldRef{t, dst}, v)) return false;
  n.touch();
  return true;
}
}  // namespace

void ElevationGridNode::processEvent(int index, const FieldValue& value, double timestamp) {
  if (index == kSetHeight) {
    SetFrom(*this, &height, FieldType::MFFloat, value);
    return;
  }
  Node::processEvent(index, value, timestamp);
}

void ExtrusionNode::processEvent(int index, const FieldValue& value, double timestamp) {
  switch (index) {
    case kSetCrossSection: SetFrom(*this, &crossSection, FieldType::MFVec2f, value); return;
    case kSetOrientation: SetFrom(*this, &orientation, FieldType::MFRotation, value); return;
    case kSetScale: SetFrom(*this, &scale, FieldType::MFVec2f, value); return;
    case kSetSpine: SetFrom(*this, &spine, FieldType::MFVec3f, value); return;
    default: Node::processEvent(index, value, timestamp);
  }
}

void IndexedFaceSetNode::processEvent(int index, const FieldValue& value, double timestamp) {
  switch (index) {
    case kSetColorIndex: SetFrom(*this, &colorIndex, FieldType::MFInt32, value); return;
    case kSetCoordIndex: SetFrom(*this, &coordIndex, FieldType::MFInt32, value); return;
    case kSetNormalIndex: SetFrom(*this, &normalIndex, FieldType::MFInt32, value); return;
    case kSetTexCoordIndex: SetFrom(*this, &texCoordIndex, FieldType::MFInt32, value); return;
    default: Node::processEvent(index, value, timestamp);
  }
}

void IndexedLineSetNode::processEvent(int index, const FieldValue& value, double timestamp) {
  switch (index) {
    case kSetColorIndex: SetFrom(*this, &colorIndex, FieldType::MFInt32, value); return;
    case kSetCoordIndex: SetFrom(*this, &coordIndex, FieldType::MFInt32, value); return;
    default: Node::processEvent(index, value, timestamp);
  }
}

// --- Inline ----------------------------------------------------------------------------------

void InlineNode::attached() {
  if (world() && !url.empty()) world()->requestInline(this);
}

void InlineNode::processEvent(int index, const FieldValue& value, double timestamp) {
  Node::processEvent(index, value, timestamp);
  if (index == kUrl && world()) world()->requestInline(this);
}

// --- Script ----------------------------------------------------------------------------------

int ScriptNode::addDeclaration(FieldDecl d, std::string* conflict) {
  if (!ownType_) ownType_ = std::make_unique<NodeType>(nodeType());
  int i = ownType_->add(std::move(d), conflict);
  if (i >= 0) setNodeType(ownType_.get());
  return i;
}

bool ScriptNode::sendEventOut(int index, const FieldValue& value) {
  if (index < 0 || index >= nodeType().fieldCount()) return false;
  const FieldDecl& d = nodeType().decl(index);
  if (!d.sends() || TypeOf(value) != d.type) return false;
  return emit(index, value);
}

bool ScriptNode::sendEventOut(std::string_view name, const FieldValue& value) {
  return sendEventOut(nodeType().findEventOut(name), value);
}

void ScriptNode::processEvent(int index, const FieldValue& value, double timestamp) {
  if (index == kUrl) {
    Node::processEvent(index, value, timestamp);
    urlLines.clear();  // no longer the text's
    if (world() && initialized) world()->reloadScript(this);
    return;
  }
  if (index < 0 || index >= nodeType().fieldCount()) return;
  if (nodeType().decl(index).access != FieldAccess::EventIn) return;
  World* w = world();
  if (!w || !w->scriptEngine()) return;
  w->noteScriptEvent(this);
  w->scriptEngine()->processEvent(*this, index, value, timestamp);
}

void ScriptNode::initialize(double) {}

void ScriptNode::attached() {
  if (world()) world()->registerScript(this);
}

// --- prototype instances ---------------------------------------------------------------------

ProtoInstanceNode::ProtoInstanceNode(const NodeType& type) : Node(type) {
  explicitlySet.assign(static_cast<std::size_t>(type.fieldCount()), false);
}

ProtoInstanceNode::~ProtoInstanceNode() = default;

Node* ProtoInstanceNode::primary() {
  // Nested instances resolve to their own first node; the depth is bounded by the
  // instantiation limit, so this terminates.
  Node* n = this;
  for (int guard = 0; guard < 1024 && n && n->kind() == NodeKind::Proto; ++guard) {
    auto* p = static_cast<ProtoInstanceNode*>(n);
    n = p->body_.empty() ? nullptr : p->body_.front().get();
  }
  return n && n->kind() == NodeKind::Proto ? nullptr : n;
}

void ProtoInstanceNode::setBody(MFNode body, std::vector<IsBinding> bindings) {
  body_ = std::move(body);
  bindings_ = std::move(bindings);
  instantiated_ = true;
  touch();
}

void ProtoInstanceNode::processEvent(int index, const FieldValue& value, double timestamp) {
  (void)timestamp;
  World* w = world();
  if (index & kForwardOut) {
    // An IS'd body eventOut leaving through the instance.
    int out = index & ~kForwardOut;
    if (out < 0 || out >= nodeType().fieldCount()) return;
    if (nodeType().decl(out).access == FieldAccess::ExposedField) setField(out, value);
    emit(out, value);
    return;
  }
  if (index < 0 || index >= nodeType().fieldCount()) return;
  const FieldDecl& d = nodeType().decl(index);
  if (!d.receives()) return;
  if (d.access == FieldAccess::ExposedField) setField(index, value);
  bool forwarded = false;
  for (const IsBinding& b : bindings_)
    if (b.protoField == index && w) {
      w->queueEvent(b.inner, b.innerField, value);
      forwarded = true;
    }
  // An exposedField no body node takes events for still reports its change.
  if (!forwarded && d.access == FieldAccess::ExposedField) emit(index, value);
}

}  // namespace pavonix
