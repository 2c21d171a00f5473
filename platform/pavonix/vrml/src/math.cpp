#include "pavonix/vrml/math.h"

#include <algorithm>
#include <utility>

namespace pavonix {

Mat4 Mat4::Rotate(const Rotation& rot) {
  Mat4 r;
  double x = rot.x, y = rot.y, z = rot.z;
  double len = std::sqrt(x * x + y * y + z * z);
  if (!(len > 0) || !std::isfinite(len) || !std::isfinite(rot.angle)) return r;
  x /= len;
  y /= len;
  z /= len;
  double c = std::cos(static_cast<double>(rot.angle)), s = std::sin(static_cast<double>(rot.angle));
  double t = 1 - c;
  auto set = [&r](int row, int col, double v) { r.at(row, col) = static_cast<float>(v); };
  set(0, 0, t * x * x + c);     set(0, 1, t * x * y - s * z); set(0, 2, t * x * z + s * y);
  set(1, 0, t * x * y + s * z); set(1, 1, t * y * y + c);     set(1, 2, t * y * z - s * x);
  set(2, 0, t * x * z - s * y); set(2, 1, t * y * z + s * x); set(2, 2, t * z * z + c);
  return r;
}

Mat4 Mat4::Inverse() const {
  // Gauss-Jordan elimination with partial pivoting on [M | I].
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
    if (!(std::fabs(a[piv][c]) >= 1e-30) || !std::isfinite(a[piv][c])) return Identity();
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
  Mat4 out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out.at(r, c) = static_cast<float>(a[r][c + 4]);
  for (float v : out.m)
    if (!std::isfinite(v)) return Identity();
  return out;
}

Vec3 TransformNormal(const Mat4& inv, const Vec3& n) {
  return {inv.at(0, 0) * n.x + inv.at(1, 0) * n.y + inv.at(2, 0) * n.z,
          inv.at(0, 1) * n.x + inv.at(1, 1) * n.y + inv.at(2, 1) * n.z,
          inv.at(0, 2) * n.x + inv.at(1, 2) * n.y + inv.at(2, 2) * n.z};
}

Quat QuatFromAxisAngle(const Vec3& axis, float angle) {
  double len = std::sqrt(double(axis.x) * axis.x + double(axis.y) * axis.y + double(axis.z) * axis.z);
  if (!(len > 0) || !std::isfinite(len) || !std::isfinite(angle)) return {};
  double h = angle / 2.0, s = std::sin(h) / len;
  return {std::cos(h), axis.x * s, axis.y * s, axis.z * s};
}

Rotation AxisAngle(const Quat& qin, AngleRange range) {
  Quat q = NormalizeQ(qin);
  if (range == AngleRange::Half && q.w < 0) q = {-q.w, -q.x, -q.y, -q.z};
  double s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
  if (s < 1e-9) return {0, 0, 1, 0};
  double angle = 2 * std::atan2(s, q.w);
  return {static_cast<float>(q.x / s), static_cast<float>(q.y / s), static_cast<float>(q.z / s),
          static_cast<float>(angle)};
}

Quat operator*(const Quat& a, const Quat& b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
          a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

Quat NormalizeQ(const Quat& q) {
  double l = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (!(l > 0) || !std::isfinite(l)) return {};
  return {q.w / l, q.x / l, q.y / l, q.z / l};
}

Vec3 Rotate(const Quat& q, const Vec3& v) {
  // v + 2w (u x v) + 2 u x (u x v), with u the vector part.
  double ux = q.x, uy = q.y, uz = q.z;
  double tx = 2 * (uy * v.z - uz * v.y), ty = 2 * (uz * v.x - ux * v.z), tz = 2 * (ux * v.y - uy * v.x);
  return {static_cast<float>(v.x + q.w * tx + (uy * tz - uz * ty)),
          static_cast<float>(v.y + q.w * ty + (uz * tx - ux * tz)),
          static_cast<float>(v.z + q.w * tz + (ux * ty - uy * tx))};
}

Quat Slerp(Quat a, Quat b, double t) {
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

Quat QuatFromTo(const Vec3& a0, const Vec3& b0) {
  Vec3 a = Normalize(a0), b = Normalize(b0);
  float d = Dot(a, b);
  if (d > 0.999999f) return {};
  if (d < -0.999999f) {
    Vec3 axis = Cross({1, 0, 0}, a);
    if (Length(axis) < 1e-6f) axis = Cross({0, 1, 0}, a);
    return QuatFromAxisAngle(axis, 3.14159265f);
  }
  Vec3 c = Cross(a, b);
  return NormalizeQ({1.0 + d, c.x, c.y, c.z});
}

Quat QuatFromBasis(const Vec3& x, const Vec3& y, const Vec3& z) {
  double tr = double(x.x) + y.y + z.z;
  if (tr > 0) {
    double s = std::sqrt(tr + 1) * 2;
    return {0.25 * s, (y.z - z.y) / s, (z.x - x.z) / s, (x.y - y.x) / s};
  }
  if (x.x > y.y && x.x > z.z) {
    double s = std::sqrt(1.0 + x.x - y.y - z.z) * 2;
    return {(y.z - z.y) / s, 0.25 * s, (y.x + x.y) / s, (z.x + x.z) / s};
  }
  if (y.y > z.z) {
    double s = std::sqrt(1.0 + y.y - x.x - z.z) * 2;
    return {(z.x - x.z) / s, (y.x + x.y) / s, 0.25 * s, (z.y + y.z) / s};
  }
  double s = std::sqrt(1.0 + z.z - x.x - y.y) * 2;
  return {(x.y - y.x) / s, (z.x + x.z) / s, (z.y + y.z) / s, 0.25 * s};
}

Quat QuatFromMatrix(const Mat4& m) {
  Vec3 x = Normalize({m.at(0, 0), m.at(1, 0), m.at(2, 0)});
  Vec3 y0{m.at(0, 1), m.at(1, 1), m.at(2, 1)};
  Vec3 z = Normalize(Cross(x, y0));
  Vec3 y = Cross(z, x);
  if (Length(x) < 0.5f || Length(z) < 0.5f) return {};
  return NormalizeQ(QuatFromBasis(x, y, z));
}

Quat LookRotation(const Vec3& forward, const Vec3& up) {
  Vec3 z = Normalize(-forward);
  if (Length(z) < 0.5f) return {};
  Vec3 x = Normalize(Cross(up, z));
  if (Length(x) < 0.5f) {
    // Looking along up: any perpendicular will do.
    x = Normalize(Cross({0, 0, 1}, z));
    if (Length(x) < 0.5f) x = Normalize(Cross({1, 0, 0}, z));
  }
  return NormalizeQ(QuatFromBasis(x, Cross(z, x), z));
}

}  // namespace pavonix
