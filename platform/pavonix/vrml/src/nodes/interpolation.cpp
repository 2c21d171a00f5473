// The interpolators: the key interval a fraction falls in, and each type's way
// between two key values.
#include "pavonix/vrml/nodes/interpolation.h"

#include <algorithm>
#include <cmath>

#include "pavonix/vrml/math.h"
#include "vecmath.h"
#include "pavonix/vrml/math.h"

namespace pavonix {

using namespace internal;

// Turns a fraction event into a value between two key values and emits it. Each processEvent first
// calls fraction, which sends other events to the base class and otherwise lets locate find the
// key index i and the weight t inside the interval. The type's own blend then runs: linear,
// through HSV, along an arc, or by quaternion. They all rely on one rule: t above 0 means that key
// i + 1 and its value exist.
bool InterpolatorNode::locate(float f, std::size_t valueCount, std::size_t& i, float& t) const {
  // Surplus keys or values are ignored, so i indexes both lists validly.
  std::size_t n = std::min(key.size(), valueCount);
  if (n == 0) return false;
  t = 0;
  if (!(f > key[0])) {  // also NaN
    i = 0;
    return true;
  }
  // From the last key on, its value holds; t stays 0, so callers don't read past the end.
  if (f >= key[n - 1]) {
    i = n - 1;
    return true;
  }
  // The search needs keys in ascending order. With keys 0, 0.5, 1 and f = 0.75, j is 2, i is 1 and
  // t is 0.5.
  auto it = std::upper_bound(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(n), f);
  std::size_t j = static_cast<std::size_t>(it - key.begin());  // key[j-1] <= f < key[j]
  i = j - 1;
  float span = key[j] - key[i];
  t = span > 0 ? (f - key[i]) / span : 0;
  return true;
}

bool InterpolatorNode::fraction(int index, const FieldValue& value, double timestamp,
                                std::size_t valueCount, std::size_t& i, float& t) {
  if (index != 0) {
    Node::processEvent(index, value, timestamp);
    return false;
  }
  const float* f = std::get_if<float>(&value);
  return f && locate(*f, valueCount, i, t);
}

namespace {
// Spherical interpolation of two directions; the result has unit length.
SFVec3f SlerpDir(const SFVec3f& a0, const SFVec3f& b0, double t) {
  SFVec3f a = Unit(a0), b = Unit(b0);
  // Rounding can push the dot product slightly past 1, where acos would return NaN.
  double d = std::clamp(Dot(a, b), -1.0, 1.0);
  double th = std::acos(d);
  SFVec3f r;
  // For nearly equal directions the sine is close to 0 and would spoil the division below, so a
  // straight blend stands in.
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
  // Halfway between exact opposites the blend cancels to zero, and the start direction is used.
  return Len(u) > 0 ? u : a;
}

float Lerp(float a, float b, float t) { return a + (b - a) * t; }
SFVec3f Lerp(const SFVec3f& a, const SFVec3f& b, float t) {
  return {Lerp(a.x, b.x, t), Lerp(a.y, b.y, t), Lerp(a.z, b.z, t)};
}
}  // namespace

void ScalarInterpolatorNode::processEvent(int index, const FieldValue& value, double timestamp) {
  std::size_t i;
  float t;
  if (!fraction(index, value, timestamp, keyValue.size(), i, t)) return;
  float v = t > 0 ? Lerp(keyValue[i], keyValue[i + 1], t) : keyValue[i];
  emit(kValueChanged, v);
}

void PositionInterpolatorNode::processEvent(int index, const FieldValue& value, double timestamp) {
  std::size_t i;
  float t;
  if (!fraction(index, value, timestamp, keyValue.size(), i, t)) return;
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
    // Red as the largest with more blue than green gives a negative hue: (1, 0, 0.5) yields -30,
    // which becomes 330.
    if (out.h < 0) out.h += 360;
  }
  return out;
}
SFColor FromHsv(Hsv c) {
  double h = std::fmod(c.h, 360.0);
  // fmod keeps the sign, and a blended hue may lie below 0 or above 360.
  if (h < 0) h += 360;
  // Here x is the spread between the largest and smallest channel, and m is the smallest, added
  // back to all three at the end. Hue 90 at full saturation and value gives hp 1.5, y 0.5 and the
  // colour (0.5, 1, 0).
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
  // From hue 350 to 10 the difference is -340, which becomes 20, so halfway is 360, or red,
  // instead of 180.
  if (dh > 180) dh -= 360;
  if (dh < -180) dh += 360;
  return FromHsv({x.h + dh * t, x.s + (y.s - x.s) * t, x.v + (y.v - x.v) * t});
}
}  // namespace

void ColorInterpolatorNode::processEvent(int index, const FieldValue& value, double timestamp) {
  std::size_t i;
  float t;
  if (!fraction(index, value, timestamp, keyValue.size(), i, t)) return;
  SFColor v = keyValue[i];
  if (t > 0) v = LerpHsv(v, keyValue[i + 1], t);
  emit(kValueChanged, v);
}

void OrientationInterpolatorNode::processEvent(int index, const FieldValue& value,
                                               double timestamp) {
  std::size_t i;
  float t;
  if (!fraction(index, value, timestamp, keyValue.size(), i, t)) return;
  SFRotation v = keyValue[i];
  // At t = 0 the key value goes out as written, without the trip through quaternions.
  if (t > 0)
    v = AxisAngle(Slerp(QuatFromAxisAngle(keyValue[i]), QuatFromAxisAngle(keyValue[i + 1]), t),
                  AngleRange::Full);
  emit(kValueChanged, v);
}

namespace {
// Key-frame interpolation of a list of n values per key.
bool ListFrames(const MFFloat& key, std::size_t total, std::size_t& n) {
  if (key.empty() || total == 0 || total % key.size() != 0) return false;
  n = total / key.size();
  return true;
}
}  // namespace

void CoordinateInterpolatorNode::processEvent(int index, const FieldValue& value,
                                              double timestamp) {
  std::size_t n = 0, i;
  float t;
  // Passing the key count as the value count makes i a key index; ListFrames then proves that n
  // values stand behind each key. With 3 keys and 12 values n is 4, and i = 1 blends values 4 to 7
  // with 8 to 11. Since fraction runs first, other events reach the base class even when the lists
  // don't fit.
  if (!fraction(index, value, timestamp, key.size(), i, t) || !ListFrames(key, keyValue.size(), n)) return;
  MFVec3f out(n);
  for (std::size_t k = 0; k < n; ++k) {
    const SFVec3f& a = keyValue[i * n + k];
    out[k] = t > 0 ? Lerp(a, keyValue[(i + 1) * n + k], t) : a;
  }
  emit(kValueChanged, out);
}

void NormalInterpolatorNode::processEvent(int index, const FieldValue& value, double timestamp) {
  std::size_t n = 0, i;
  float t;
  if (!fraction(index, value, timestamp, key.size(), i, t) || !ListFrames(key, keyValue.size(), n)) return;
  MFVec3f out(n);
  for (std::size_t k = 0; k < n; ++k) {
    const SFVec3f& a = keyValue[i * n + k];
    // Normals are brought to unit length even when they sit exactly on a key.
    out[k] = t > 0 ? SlerpDir(a, keyValue[(i + 1) * n + k], t) : Unit(a);
  }
  emit(kValueChanged, out);
}

}  // namespace pavonix
