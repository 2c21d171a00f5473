// The small matrix type of transforms (TransformNode::matrix()).
#pragma once

#include <array>

#include "pavonix/vrml/field.h"

namespace pavonix {

// Column-major 4x4 matrix acting on column vectors (p' = M * p), as OpenGL takes it.
struct Matrix4f {
  std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  float& at(int row, int col) { return m[static_cast<std::size_t>(col * 4 + row)]; }
  float at(int row, int col) const { return m[static_cast<std::size_t>(col * 4 + row)]; }
  static Matrix4f identity() { return {}; }
  static Matrix4f translation(const SFVec3f& t);
  static Matrix4f scale(const SFVec3f& s);
  static Matrix4f rotation(const SFRotation& r);  // axis normalised; zero axis = identity
  Matrix4f operator*(const Matrix4f& o) const;
  SFVec3f transformPoint(const SFVec3f& p) const;
  SFVec3f transformVector(const SFVec3f& v) const;
  // General inverse; identity when singular.
  Matrix4f inverse() const;
};

}  // namespace pavonix
