// Vector helpers of the nodes' behaviour on field values, in double precision (not
// part of the public interface; quaternions and matrices are in pavonix/vrml/math.h).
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

}  // namespace pavonix::internal
