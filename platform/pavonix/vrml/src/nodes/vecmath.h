// Vector and quaternion helpers of the nodes' behaviour (not part of the public interface).
#pragma once

#include <algorithm>
#include <cmath>

#include "pavonix/vrml/field.h"

namespace pavonix::internal {

inline SFVec3f Neg(const SFVec3f& v) { return {-v.x, -v.y, -v.z}; }
inline SFRotation Inverse(const SFRotation& r) { return {r.x, r.y, r.z, -r.angle}; }
inline double Dot(const SFVec3f& a, const SFVec3f& b) {
  return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}
inline SFVec3f Cross(const SFVec3f& a, const SFVec3f& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline SFVec3f Scaled(const SFVec3f& a, double s) {
  return {static_cast<float>(a.x * s), static_cast<float>(a.y * s), static_cast<float>(a.z * s)};
}
inline SFVec3f Sub(const SFVec3f& a, const SFVec3f& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline double Len(const SFVec3f& a) { return std::sqrt(Dot(a, a)); }
inline SFVec3f Unit(const SFVec3f& a) {
  double l = Len(a);
  return l > 0 ? Scaled(a, 1 / l) : SFVec3f{0, 0, 0};
}

// --- quaternions, for rotations ---

struct Quat {
  double w = 1, x = 0, y = 0, z = 0;
};
inline Quat ToQuat(const SFRotation& r) {
  double len = std::sqrt(double(r.x) * r.x + double(r.y) * r.y + double(r.z) * r.z);
  if (len <= 0 || !std::isfinite(len)) return {};
  double h = r.angle / 2.0, s = std::sin(h) / len;
  return {std::cos(h), r.x * s, r.y * s, r.z * s};
}
inline SFRotation FromQuat(Quat q) {
  double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (n <= 0) return {0, 0, 1, 0};
  q = {q.w / n, q.x / n, q.y / n, q.z / n};
  if (q.w > 1) q.w = 1;
  if (q.w < -1) q.w = -1;
  double angle = 2 * std::acos(q.w);
  double s = std::sqrt(std::max(0.0, 1 - q.w * q.w));
  if (s < 1e-9) return {0, 0, 1, 0};
  return {static_cast<float>(q.x / s), static_cast<float>(q.y / s), static_cast<float>(q.z / s),
          static_cast<float>(angle)};
}
// Spherical linear interpolation on the shorter arc.
inline Quat Slerp(Quat a, Quat b, double t) {
  double d = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
  if (d < 0) {
    b = {-b.w, -b.x, -b.y, -b.z};
    d = -d;
  }
  double k0, k1;
  if (d > 0.9999995) {
    k0 = 1 - t;
    k1 = t;
  } else {
    double th = std::acos(std::min(1.0, d)), s = std::sin(th);
    k0 = std::sin((1 - t) * th) / s;
    k1 = std::sin(t * th) / s;
  }
  return {a.w * k0 + b.w * k1, a.x * k0 + b.x * k1, a.y * k0 + b.y * k1, a.z * k0 + b.z * k1};
}

}  // namespace pavonix::internal
