/*
 * Checks the matrix, rotation and quaternion functions mostly against each other: an inverse must
 * multiply back to the identity, and a rotation held as axis and angle, matrix or quaternion must
 * turn the same vectors the same way. The helpers compare within a tolerance, since float results
 * differ in the last digits. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pavonix/vrml/math.h"

using namespace pavonix;

namespace {

constexpr float kPi = 3.14159265f;

void ExpectIdentity(const Mat4& m, float tol) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(m.at(r, c), r == c ? 1.0f : 0.0f, tol) << r << "," << c;
}

// Compares what the rotations do to vectors, not their numbers, because one rotation has several
// axis-angle forms.
void ExpectSameRotation(const Rotation& a, const Rotation& b) {
  for (Vec3 v : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0.3f, -0.4f, 0.8f}}) {
    Vec3 p = Mat4::Rotate(a).TransformVector(v), q = Mat4::Rotate(b).TransformVector(v);
    EXPECT_NEAR(p.x, q.x, 1e-5);
    EXPECT_NEAR(p.y, q.y, 1e-5);
    EXPECT_NEAR(p.z, q.z, 1e-5);
  }
}

}  // namespace

TEST(Math, InverseUndoesTheMatrix) {
  Mat4 general;
  // The last row and the last column are both more than 0 0 0 1, so an inverse that assumes an
  // affine matrix fails here.
  const float values[16] = {2, 1, 0, 0.5f, -1, 3, 1, 0, 0, 2, 4, 1, 1, 0, -2, 3};
  for (int i = 0; i < 16; ++i) general.m[i] = values[i];
  const Mat4 cases[] = {
      Mat4::Translate({1, -2, 3}),
      Mat4::Translate({4, 5, 6}) * Mat4::Rotate({1, 1, 0, 1.2f}) * Mat4::Scale({2, 0.5f, 3}),
      Mat4::Scale({1e-3f, 1e3f, 1}),
      Mat4::Perspective(0.785398f, 1.5f, 0.1f, 100.0f),
      general,
      // A zero on the diagonal needs a row exchange.
      Mat4::Rotate({0, 0, 1, kPi / 2}) * Mat4::Translate({1, 2, 3}),
  };
  int n = 0;
  for (const Mat4& m : cases) {
    SCOPED_TRACE(n++);
    ExpectIdentity(m * m.Inverse(), 1e-4f);
    ExpectIdentity(m.Inverse() * m, 1e-4f);
  }
}

TEST(Math, SingularOrNonFiniteMatrixInvertsToIdentity) {
  Mat4 zero;
  for (float& v : zero.m) v = 0;
  Mat4 nan = Mat4::Translate({std::numeric_limits<float>::quiet_NaN(), 0, 0});
  Mat4 inf = Mat4::Scale({std::numeric_limits<float>::infinity(), 1, 1});
  // NaN compares unequal to zero, so a plain test for a zero pivot would not catch the third case.
  const Mat4 cases[] = {Mat4::Scale({1, 0, 1}), zero, nan, inf};
  int n = 0;
  for (const Mat4& m : cases) {
    SCOPED_TRACE(n++);
    Mat4 inv = m.Inverse();
    // The comparison is exact: the fallback is the identity itself, and a NaN left in any element
    // fails because it equals nothing.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(inv.m[i], Mat4::Identity().m[i]) << i;
  }
}

TEST(Math, RotateMatchesTheQuaternion) {
  // The axes need not have unit length, the angle may be negative, and for a zero axis both paths
  // must agree on the result.
  const Rotation cases[] = {
      {0, 1, 0, kPi / 2}, {1, 2, 3, 0.7f}, {0, 0, -5, 3.0f}, {1, 1, 1, -2.5f}, {0, 0, 0, 1},
  };
  for (const Rotation& r : cases) {
    SCOPED_TRACE(testing::Message() << r.x << " " << r.y << " " << r.z << " " << r.angle);
    Quat q = QuatFromAxisAngle(r);
    for (Vec3 v : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0.3f, -0.4f, 0.8f}}) {
      Vec3 a = Mat4::Rotate(r).TransformVector(v), b = Rotate(q, v);
      EXPECT_NEAR(a.x, b.x, 1e-5);
      EXPECT_NEAR(a.y, b.y, 1e-5);
      EXPECT_NEAR(a.z, b.z, 1e-5);
    }
    ExpectSameRotation(AxisAngle(q), r);
    ExpectSameRotation(AxisAngle(q, AngleRange::Full), r);
    // The scale of 2 must be divided out before the quaternion is read from the matrix.
    ExpectSameRotation(AxisAngle(QuatFromMatrix(Mat4::Rotate(r) * Mat4::Scale({2, 2, 2}))), r);
  }
}

TEST(Math, AxisAngleRanges) {
  // 270 degrees about +Y: the half range gives 90 degrees about -Y, the full range keeps it.
  Quat q = QuatFromAxisAngle({0, 1, 0, 1.5f * kPi});
  // The quaternion has w = cos 135 = -0.707 and y = 0.707. Negating it gives w = 0.707 and y =
  // -0.707, which is 90 degrees about -Y.
  Rotation half = AxisAngle(q), full = AxisAngle(q, AngleRange::Full);
  EXPECT_NEAR(half.y, -1, 1e-6);
  EXPECT_NEAR(half.angle, kPi / 2, 1e-5);
  EXPECT_NEAR(full.y, 1, 1e-6);
  EXPECT_NEAR(full.angle, 1.5f * kPi, 1e-5);
  Rotation id = AxisAngle(Quat{});
  EXPECT_EQ(id, (Rotation{0, 0, 1, 0}));
}

TEST(Math, SlerpTakesTheShorterArc) {
  Quat a = QuatFromAxisAngle({0, 1, 0, 0}), b = QuatFromAxisAngle({0, 1, 0, kPi / 2});
  Rotation mid = AxisAngle(Slerp(a, b, 0.5));
  EXPECT_NEAR(mid.y, 1, 1e-6);
  EXPECT_NEAR(mid.angle, kPi / 4, 1e-6);
  // b and -b are the same rotation: the way between stays the short one.
  Quat nb{-b.w, -b.x, -b.y, -b.z};
  ExpectSameRotation(AxisAngle(Slerp(a, nb, 0.5)), mid);
  // 10 to 350 degrees goes through 0, not through 180.
  Rotation wrap = AxisAngle(Slerp(QuatFromAxisAngle({0, 0, 1, 10 * kPi / 180}),
                                  QuatFromAxisAngle({0, 0, 1, 350 * kPi / 180}), 0.5));
  // Only the angle is checked, as the axis means nothing at a zero angle.
  EXPECT_NEAR(wrap.angle, 0, 1e-5);
}

TEST(Math, LookRotationAndFromTo) {
  struct Case {
    // The third forward is parallel to up, so their cross product is zero and gives no sideways
    // axis. The fourth is not of unit length.
    Vec3 forward, up;
  } cases[] = {{{0, 0, -1}, {0, 1, 0}}, {{1, 0, 0}, {0, 1, 0}}, {{0, -1, 0}, {0, 1, 0}},
               {{1, 2, -3}, {0, 0, 1}}};
  for (const Case& c : cases) {
    Quat q = LookRotation(c.forward, c.up);
    Vec3 f = Rotate(q, {0, 0, -1}), want = Normalize(c.forward);
    EXPECT_NEAR(f.x, want.x, 1e-5);
    EXPECT_NEAR(f.y, want.y, 1e-5);
    EXPECT_NEAR(f.z, want.z, 1e-5);
    // For the first case this is a half turn, from +Z to -Z, where the cross product of the two
    // vectors gives no axis.
    Vec3 t = Rotate(QuatFromTo({0, 0, 1}, c.forward), {0, 0, 1});
    EXPECT_NEAR(t.x, want.x, 1e-5);
    EXPECT_NEAR(t.y, want.y, 1e-5);
    EXPECT_NEAR(t.z, want.z, 1e-5);
  }
}
