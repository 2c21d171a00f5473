// The transform matrix type.
#include "pavonix/vrml/matrix.h"

#include <algorithm>
#include <cmath>

namespace pavonix {

Matrix4f Matrix4f::translation(const SFVec3f& t) {
  Matrix4f r;
  r.at(0, 3) = t.x;
  r.at(1, 3) = t.y;
  r.at(2, 3) = t.z;
  return r;
}

Matrix4f Matrix4f::scale(const SFVec3f& s) {
  Matrix4f r;
  r.at(0, 0) = s.x;
  r.at(1, 1) = s.y;
  r.at(2, 2) = s.z;
  return r;
}

Matrix4f Matrix4f::rotation(const SFRotation& rot) {
  Matrix4f r;
  double x = rot.x, y = rot.y, z = rot.z;
  double len = std::sqrt(x * x + y * y + z * z);
  if (len <= 0 || !std::isfinite(len)) return r;
  x /= len;
  y /= len;
  z /= len;
  double c = std::cos(static_cast<double>(rot.angle)), s = std::sin(static_cast<double>(rot.angle));
  double t = 1 - c;
  r.at(0, 0) = static_cast<float>(t * x * x + c);
  r.at(0, 1) = static_cast<float>(t * x * y - s * z);
  r.at(0, 2) = static_cast<float>(t * x * z + s * y);
  r.at(1, 0) = static_cast<float>(t * x * y + s * z);
  r.at(1, 1) = static_cast<float>(t * y * y + c);
  r.at(1, 2) = static_cast<float>(t * y * z - s * x);
  r.at(2, 0) = static_cast<float>(t * x * z - s * y);
  r.at(2, 1) = static_cast<float>(t * y * z + s * x);
  r.at(2, 2) = static_cast<float>(t * z * z + c);
  return r;
}

Matrix4f Matrix4f::operator*(const Matrix4f& o) const {
  Matrix4f r;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += at(row, k) * o.at(k, col);
      r.at(row, col) = s;
    }
  return r;
}

SFVec3f Matrix4f::transformPoint(const SFVec3f& p) const {
  float w = at(3, 0) * p.x + at(3, 1) * p.y + at(3, 2) * p.z + at(3, 3);
  SFVec3f r{at(0, 0) * p.x + at(0, 1) * p.y + at(0, 2) * p.z + at(0, 3),
            at(1, 0) * p.x + at(1, 1) * p.y + at(1, 2) * p.z + at(1, 3),
            at(2, 0) * p.x + at(2, 1) * p.y + at(2, 2) * p.z + at(2, 3)};
  if (w != 0 && w != 1) r = {r.x / w, r.y / w, r.z / w};
  return r;
}

SFVec3f Matrix4f::transformVector(const SFVec3f& v) const {
  return {at(0, 0) * v.x + at(0, 1) * v.y + at(0, 2) * v.z,
          at(1, 0) * v.x + at(1, 1) * v.y + at(1, 2) * v.z,
          at(2, 0) * v.x + at(2, 1) * v.y + at(2, 2) * v.z};
}

Matrix4f Matrix4f::inverse() const {
  // Gauss-Jordan elimination with partial pivoting, in double precision.
  double a[4][8];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      a[r][c] = at(r, c);
      a[r][c + 4] = r == c ? 1 : 0;
    }
  for (int c = 0; c < 4; ++c) {
    int piv = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
    if (std::fabs(a[piv][c]) < 1e-30) return identity();
    if (piv != c)
      for (int k = 0; k < 8; ++k) std::swap(a[c][k], a[piv][k]);
    double d = a[c][c];
    for (int k = 0; k < 8; ++k) a[c][k] /= d;
    for (int r = 0; r < 4; ++r)
      if (r != c) {
        double f = a[r][c];
        for (int k = 0; k < 8; ++k) a[r][k] -= f * a[c][k];
      }
  }
  Matrix4f out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out.at(r, c) = static_cast<float>(a[r][c + 4]);
  return out;
}

}  // namespace pavonix
