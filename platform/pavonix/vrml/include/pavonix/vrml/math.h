// The engine's math: vectors, axis-angle rotations, quaternions and 4x4 matrices, shared
// by the nodes, the renderer, navigation and the control. Matrices are column-major, as
// OpenGL takes them, and act on column vectors (p' = M * p).
#pragma once

#include <cmath>

#include "pavonix/vrml/field.h"

namespace pavonix {

struct Vec2 {
  float x = 0, y = 0;
};

struct Vec3 {
  float x = 0, y = 0, z = 0;
  constexpr Vec3() = default;
  constexpr Vec3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}
  Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
  Vec3 operator-() const { return {-x, -y, -z}; }
  Vec3& operator+=(const Vec3& o) { x += o.x; y += o.y; z += o.z; return *this; }
  float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};

inline float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(const Vec3& a) { return std::sqrt(Dot(a, a)); }
inline Vec3 Normalize(const Vec3& a) {
  float l = Length(a);
  return l > 0 ? a * (1.0f / l) : Vec3{0, 0, 0};
}
inline bool IsFinite(const Vec3& a) {
  return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z);
}

struct Vec4 {
  float x = 0, y = 0, z = 0, w = 0;
};

// Axis and angle in radians, as VRML writes a rotation.
using Rotation = SFRotation;

// Field values to math values and back.
inline Vec3 V(const SFVec3f& v) { return {v.x, v.y, v.z}; }
inline Vec3 V(const SFColor& c) { return {c.r, c.g, c.b}; }
inline SFVec3f S(const Vec3& v) { return {v.x, v.y, v.z}; }

struct Mat4 {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  float& at(int row, int col) { return m[col * 4 + row]; }
  float at(int row, int col) const { return m[col * 4 + row]; }

  static Mat4 Identity() { return Mat4{}; }
  static Mat4 Translate(const Vec3& t) {
    Mat4 r;
    r.m[12] = t.x; r.m[13] = t.y; r.m[14] = t.z;
    return r;
  }
  static Mat4 Scale(const Vec3& s) {
    Mat4 r;
    r.m[0] = s.x; r.m[5] = s.y; r.m[10] = s.z;
    return r;
  }
  // The axis is normalised; a zero or non-finite axis or angle gives the identity.
  static Mat4 Rotate(const Rotation& rot);
  static Mat4 Perspective(float fovy, float aspect, float znear, float zfar) {
    Mat4 r;
    float f = 1.0f / std::tan(fovy / 2);
    r.m[0] = f / aspect;
    r.m[5] = f;
    r.m[10] = (zfar + znear) / (znear - zfar);
    r.m[11] = -1;
    r.m[14] = 2 * zfar * znear / (znear - zfar);
    r.m[15] = 0;
    return r;
  }

  Mat4 operator*(const Mat4& o) const {
    Mat4 r;
    for (int c = 0; c < 4; ++c)
      for (int rr = 0; rr < 4; ++rr) {
        float s = 0;
        for (int k = 0; k < 4; ++k) s += at(rr, k) * o.at(k, c);
        r.at(rr, c) = s;
      }
    return r;
  }
  // Affine transforms of a point (with translation) and of a direction (without).
  Vec3 TransformPoint(const Vec3& p) const {
    return {at(0, 0) * p.x + at(0, 1) * p.y + at(0, 2) * p.z + at(0, 3),
            at(1, 0) * p.x + at(1, 1) * p.y + at(1, 2) * p.z + at(1, 3),
            at(2, 0) * p.x + at(2, 1) * p.y + at(2, 2) * p.z + at(2, 3)};
  }
  Vec3 TransformVector(const Vec3& v) const {
    return {at(0, 0) * v.x + at(0, 1) * v.y + at(0, 2) * v.z,
            at(1, 0) * v.x + at(1, 1) * v.y + at(1, 2) * v.z,
            at(2, 0) * v.x + at(2, 1) * v.y + at(2, 2) * v.z};
  }
  // General inverse (Gauss-Jordan in double precision); a singular matrix gives the
  // identity.
  Mat4 Inverse() const;
};

// n transformed as a surface normal by the matrix whose inverse is `inverse` (the
// inverse transpose); not normalised.
Vec3 TransformNormal(const Mat4& inverse, const Vec3& n);

// A rotation as a quaternion, in double precision so that chains of rotations and
// interpolations keep their accuracy.
struct Quat {
  double w = 1, x = 0, y = 0, z = 0;
};
Quat QuatFromAxisAngle(const Vec3& axis, float angle);
inline Quat QuatFromAxisAngle(const Rotation& r) {
  return QuatFromAxisAngle({r.x, r.y, r.z}, r.angle);
}
// The axis-angle form: by default the angle in [0, pi] (the axis flips for a larger
// one), with Full the angle in [0, 2 pi] about the quaternion's own axis; (0 0 1 0)
// for the identity.
enum class AngleRange { Half, Full };
Rotation AxisAngle(const Quat& q, AngleRange range = AngleRange::Half);
Quat operator*(const Quat& a, const Quat& b);
inline Quat Conjugate(const Quat& q) { return {q.w, -q.x, -q.y, -q.z}; }
Quat NormalizeQ(const Quat& q);
Vec3 Rotate(const Quat& q, const Vec3& v);
// Spherical linear interpolation on the shorter arc.
Quat Slerp(Quat a, Quat b, double t);
// The rotation taking unit vector a to unit vector b (shortest arc).
Quat QuatFromTo(const Vec3& a, const Vec3& b);
// The rotation whose matrix has the columns x, y, z (orthonormal, right-handed).
Quat QuatFromBasis(const Vec3& x, const Vec3& y, const Vec3& z);
// The rotation part of a matrix (columns normalised; a degenerate matrix gives identity).
Quat QuatFromMatrix(const Mat4& m);
// A rotation whose -Z looks along forward with +Y as near `up` as it can be.
Quat LookRotation(const Vec3& forward, const Vec3& up);

}  // namespace pavonix
