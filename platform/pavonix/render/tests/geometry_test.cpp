// Geometry builders: orientation of faces against their normals, the part
// switches, tessellation of concave polygons, crease angles, per-face data,
// default texture coordinates and the skipping of degenerate input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "pavonix/render/mesh.h"

namespace pavonix {
namespace {

struct Collected {
  std::vector<std::string> messages;
  Diagnostics sink() {
    return [this](const std::string& m) { messages.push_back(m); };
  }
};

Vec3 TriangleNormal(const MeshData& m, size_t t) {
  const Vec3& a = m.positions[m.indices[3 * t]];
  const Vec3& b = m.positions[m.indices[3 * t + 1]];
  const Vec3& c = m.positions[m.indices[3 * t + 2]];
  return Cross(b - a, c - a);
}

float TotalArea(const MeshData& m) {
  float a = 0;
  for (size_t t = 0; t < m.indices.size() / 3; ++t) a += Length(TriangleNormal(m, t)) / 2;
  return a;
}

// Every triangle winds counter-clockwise seen from outside (from where its
// normals point), and the normals point away from the centre.
void ExpectOutwardAndConsistent(const MeshData& m, const char* what) {
  ASSERT_FALSE(m.Empty()) << what;
  const Vec3 centre = (m.boundsMin + m.boundsMax) * 0.5f;
  for (size_t t = 0; t < m.indices.size() / 3; ++t) {
    Vec3 n = TriangleNormal(m, t);
    if (Length(n) < 1e-5f) continue;  // slivers at the poles and the apex
    Vec3 c = (m.positions[m.indices[3 * t]] + m.positions[m.indices[3 * t + 1]] + m.positions[m.indices[3 * t + 2]]) * (1.0f / 3);
    for (int k = 0; k < 3; ++k) {
      const Vec3& vn = m.normals[m.indices[3 * t + k]];
      ASSERT_GT(Dot(n, vn), 0) << what << " triangle " << t;
    }
    ASSERT_GT(Dot(n, c - centre), 0) << what << " triangle " << t << " faces inwards";
  }
}

TEST(RenderGeometryTest, PrimitivesFaceOutwardsWithTheirPartSwitches) {
  ExpectOutwardAndConsistent(BuildBox({2, 3, 4}), "Box");
  ExpectOutwardAndConsistent(BuildSphere(1.5f), "Sphere");
  ExpectOutwardAndConsistent(BuildCone(1, 2, true, true), "Cone");
  ExpectOutwardAndConsistent(BuildCylinder(1, 2, true, true, true), "Cylinder");
  // The Extrusion node's defaults: a unit square swept up one unit.
  const Vec3 spine[] = {{0, 0, 0}, {0, 1, 0}};
  const Vec2 square[] = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}, {1, 1}};
  ExtrusionInput ex;
  ex.spine = spine;
  ex.crossSection = square;
  MeshData cube = BuildExtrusion(ex, nullptr);
  ExpectOutwardAndConsistent(cube, "Extrusion");

  MeshData box = BuildBox({2, 3, 4});
  EXPECT_EQ(box.indices.size(), 36u);
  EXPECT_FLOAT_EQ(box.boundsMax.y, 1.5f);
  EXPECT_FLOAT_EQ(box.boundsMin.z, -2.0f);

  auto countFacing = [](const MeshData& m, Vec3 dir) {
    int n = 0;
    for (const Vec3& v : m.normals) n += Dot(v, dir) > 0.999f;
    return n;
  };
  MeshData open = BuildCylinder(1, 2, false, true, false);
  EXPECT_EQ(countFacing(open, {0, 1, 0}), 0);
  EXPECT_EQ(countFacing(open, {0, -1, 0}), 0);
  MeshData capsOnly = BuildCylinder(1, 2, true, false, true);
  EXPECT_GT(countFacing(capsOnly, {0, 1, 0}), 0);
  EXPECT_EQ(capsOnly.indices.size(), 2u * 32 * 3);
  EXPECT_TRUE(BuildCone(1, 2, false, false).Empty());
}

TEST(RenderGeometryTest, SphereTextureSeamIsAtTheBack) {
  MeshData s = BuildSphere(1);
  // s = 0.5 lies on the front (+Z), s = 0 at the back (-Z).
  for (size_t i = 0; i < s.positions.size(); ++i) {
    const Vec3& p = s.positions[i];
    if (std::fabs(p.y) > 0.01f) continue;
    if (p.z > 0.99f) {
      EXPECT_NEAR(s.texCoords[i].x, 0.5f, 1e-4f);
    }
    if (p.z < -0.99f) {
      EXPECT_TRUE(s.texCoords[i].x < 1e-4f || s.texCoords[i].x > 1 - 1e-4f);
    }
    if (p.x < -0.99f) {
      EXPECT_NEAR(s.texCoords[i].x, 0.25f, 1e-4f);
    }
  }
}

TEST(RenderGeometryTest, ConcavePolygonIsTessellatedInsideItsOutline) {
  // An L shape (area 3), clockwise, with a reflex corner; a fan from its
  // first vertex would leave the outline.
  const Vec3 coord[] = {{0, 2, 0}, {1, 2, 0}, {1, 1, 0}, {2, 1, 0}, {2, 0, 0}, {0, 0, 0}};
  const std::int32_t index[] = {0, 1, 2, 3, 4, 5, -1};
  FaceSetInput in;
  in.coord = coord;
  in.coordIndex = index;
  in.convex = false;
  MeshData m = BuildIndexedFaceSet(in, nullptr);
  EXPECT_EQ(m.indices.size(), 12u);
  EXPECT_NEAR(TotalArea(m), 3.0f, 1e-5f);
  // Clockwise seen from +Z: the front faces -Z.
  for (size_t t = 0; t < 4; ++t) EXPECT_LT(TriangleNormal(m, t).z, 0);
  for (const Vec3& n : m.normals) EXPECT_NEAR(n.z, -1, 1e-6f);

  // ccw FALSE turns the front around.
  in.ccw = false;
  MeshData flipped = BuildIndexedFaceSet(in, nullptr);
  for (size_t t = 0; t < 4; ++t) EXPECT_GT(TriangleNormal(flipped, t).z, 0);
  for (const Vec3& n : flipped.normals) EXPECT_NEAR(n.z, 1, 1e-6f);

  // As a fan (convex TRUE) the same outline would cover area outside it.
  in.convex = true;
  in.ccw = true;
  EXPECT_GT(std::fabs(TotalArea(BuildIndexedFaceSet(in, nullptr)) - 3.0f), 0.1f);
}

TEST(RenderGeometryTest, CreaseAngleSmoothsOnlyBelowTheAngle) {
  // Two faces meeting at 90 degrees along the edge (0,0,0)-(0,1,0).
  const Vec3 coord[] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 1}, {0, 0, 1}};
  const std::int32_t index[] = {0, 1, 2, 3, -1, 0, 5, 4, 1, -1};
  FaceSetInput in;
  in.coord = coord;
  in.coordIndex = index;
  in.creaseAngle = 1.0f;  // below 90 degrees: keep the edge sharp
  MeshData sharp = BuildIndexedFaceSet(in, nullptr);
  EXPECT_NEAR(sharp.normals[0].z, -1, 1e-5f);
  in.creaseAngle = 2.0f;  // above: one shared normal on the edge
  MeshData smooth = BuildIndexedFaceSet(in, nullptr);
  const float h = std::sqrt(0.5f);
  EXPECT_NEAR(smooth.normals[0].x, -h, 1e-5f);
  EXPECT_NEAR(smooth.normals[0].z, -h, 1e-5f);
  EXPECT_NEAR(smooth.normals[2].z, -1, 1e-5f);  // off the edge: its face's normal
}

TEST(RenderGeometryTest, ColoursPerFaceAndPerVertexAndDefaultTextureCoordinates) {
  const Vec3 coord[] = {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}, {8, 0, 0}, {8, 2, 0}};
  const std::int32_t index[] = {0, 1, 2, 3, -1, 1, 4, 5, 2, -1};
  const Vec3 colors[] = {{1, 0, 0}, {0, 1, 0}};
  const std::int32_t perFace[] = {1, 0};
  FaceSetInput in;
  in.coord = coord;
  in.coordIndex = index;
  in.color = colors;
  in.colorIndex = perFace;
  in.colorPerVertex = false;
  MeshData m = BuildIndexedFaceSet(in, nullptr);
  ASSERT_EQ(m.colors.size(), 8u);
  EXPECT_FLOAT_EQ(m.colors[0].y, 1);  // face 0 takes colour 1
  EXPECT_FLOAT_EQ(m.colors[4].x, 1);  // face 1 takes colour 0
  // The bounding box is 8 x 2: s runs over X from 0 to 1, t over Y by the
  // same scale (0 to 0.25).
  EXPECT_FLOAT_EQ(m.texCoords[2].x, 0.5f);
  EXPECT_FLOAT_EQ(m.texCoords[2].y, 0.25f);
}

TEST(RenderGeometryTest, DegenerateInputIsSkippedWithAMessage) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Vec3 coord[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 2, 0}, {nan, 0, 0}, {3, 3, 0}};
  const std::int32_t index[] = {0, 1, 2, -1,   // good
                                0, 2, 3, -1,   // collinear
                                0, 1, 4, -1,   // NaN coordinate
                                0, 1, 99, -1,  // index out of range
                                0, 1, -1};     // too few vertices
  FaceSetInput in;
  in.coord = coord;
  in.coordIndex = index;
  Collected c;
  MeshData m = BuildIndexedFaceSet(in, c.sink());
  EXPECT_EQ(m.indices.size(), 3u);
  ASSERT_EQ(c.messages.size(), 1u);
  EXPECT_NE(c.messages[0].find("skipped 4"), std::string::npos) << c.messages[0];

  Collected e;
  FaceSetInput empty;
  EXPECT_TRUE(BuildIndexedFaceSet(empty, e.sink()).Empty());

  Collected g;
  ElevationGridInput grid;
  grid.xDimension = 3;
  grid.zDimension = 3;
  const float heights[] = {0, 0, 0, 0};  // fewer than 3 x 3
  grid.height = heights;
  EXPECT_TRUE(BuildElevationGrid(grid, g.sink()).Empty());
  EXPECT_EQ(g.messages.size(), 1u);

  Collected l;
  const std::int32_t lines[] = {0, 1, 2, -1, 3, 99, 5};
  LineSetInput ls;
  ls.coord = coord;
  ls.coordIndex = lines;
  MeshData lm = BuildIndexedLineSet(ls, l.sink());
  EXPECT_EQ(lm.primitive, Primitive::Lines);
  EXPECT_EQ(lm.indices.size(), 4u);  // two segments; the broken polyline has none
  EXPECT_EQ(l.messages.size(), 1u);

  Collected p;
  MeshData pm = BuildPointSet(coord, {}, p.sink());
  EXPECT_EQ(pm.indices.size(), 5u);
  EXPECT_EQ(p.messages.size(), 1u);
}

TEST(RenderGeometryTest, ElevationGridFacesUpWithItsSpacing) {
  const float heights[] = {0, 0, 0, 0, 1, 0};
  ElevationGridInput g;
  g.xDimension = 3;
  g.zDimension = 2;
  g.xSpacing = 2;
  g.zSpacing = 0.5f;
  g.height = heights;
  MeshData m = BuildElevationGrid(g, nullptr);
  EXPECT_EQ(m.indices.size(), 12u);
  EXPECT_FLOAT_EQ(m.boundsMax.x, 4);
  EXPECT_FLOAT_EQ(m.boundsMax.z, 0.5f);
  EXPECT_FLOAT_EQ(m.boundsMax.y, 1);
  for (size_t t = 0; t < 4; ++t) EXPECT_GT(TriangleNormal(m, t).y, 0);
}

TEST(RenderGeometryTest, ExtrusionFollowsTheSpineWithScaleAndCaps) {
  // A square tube along X, scaled to half at the end, with both caps.
  const Vec3 spine[] = {{0, 0, 0}, {4, 0, 0}};
  const Vec2 cross[] = {{1, 1}, {1, -1}, {-1, -1}, {-1, 1}, {1, 1}};
  const Vec2 scale[] = {{1, 1}, {0.5f, 0.5f}};
  ExtrusionInput in;
  in.spine = spine;
  in.crossSection = cross;
  in.scale = scale;
  MeshData m = BuildExtrusion(in, nullptr);
  EXPECT_EQ(m.indices.size(), (4 * 2 + 2 * 2) * 3u);
  EXPECT_NEAR(m.boundsMin.x, 0, 1e-5f);
  EXPECT_NEAR(m.boundsMax.x, 4, 1e-5f);
  EXPECT_NEAR(m.boundsMax.y, 1, 1e-5f);
  // The begin cap faces back along the spine (-X), the end cap forward.
  int back = 0, front = 0;
  for (const Vec3& n : m.normals) {
    back += n.x < -0.999f;
    front += n.x > 0.999f;
  }
  EXPECT_EQ(back, 4);
  EXPECT_EQ(front, 4);

  // A closed circular spine keeps its cross-section plane continuous.
  std::vector<Vec3> ring;
  for (int i = 0; i <= 8; ++i) {
    float a = 2 * std::numbers::pi_v<float> * static_cast<float>(i) / 8;
    ring.push_back({3 * std::cos(a), 0, 3 * std::sin(a)});
  }
  ring.back() = ring.front();
  ExtrusionInput torus;
  torus.spine = ring;
  torus.crossSection = cross;
  torus.beginCap = torus.endCap = false;
  MeshData t = BuildExtrusion(torus, nullptr);
  EXPECT_EQ(t.indices.size(), 8u * 4 * 2 * 3);
  // The cross-section stands across the ring everywhere: radius 3 +- 1, height +- 1.
  for (const Vec3& p : t.positions) {
    float r = std::hypot(p.x, p.z);
    ASSERT_GT(r, 3 - std::sqrt(2.0f) - 1e-3f);
    ASSERT_LT(r, 3 + std::sqrt(2.0f) + 1e-3f);
    ASSERT_LE(std::fabs(p.y), 1 + 1e-4f);
  }
  EXPECT_NEAR(t.boundsMax.y, 1, 1e-4f);
}

// A torus swept from a round cross-section along a round spine, both closed: with a
// crease angle above the angle between neighbouring sides it is smooth everywhere,
// across both closures too. No hard seam: wherever one point of the surface shows up
// as several vertices, they all carry one normal, and that normal points away from the
// tube's centre line.
TEST(RenderGeometryTest, ExtrusionClosedOnItselfIsSmoothedAcrossTheClosure) {
  constexpr int kSpine = 12, kCross = 10;
  const float pi = std::numbers::pi_v<float>;
  std::vector<Vec3> spine;
  for (int i = 0; i <= kSpine; ++i) {
    float a = 2 * pi * static_cast<float>(i % kSpine) / kSpine;
    spine.push_back({3 * std::cos(a), 0, -3 * std::sin(a)});
  }
  std::vector<Vec2> cross;
  for (int j = 0; j <= kCross; ++j) {
    float a = 2 * pi * static_cast<float>(j % kCross) / kCross;
    cross.push_back({std::cos(a), -std::sin(a)});
  }
  for (float crease : {0.0f, 1.0f}) {
    SCOPED_TRACE(crease);
    ExtrusionInput torus;
    torus.spine = spine;
    torus.crossSection = cross;
    torus.beginCap = torus.endCap = false;
    torus.creaseAngle = crease;
    MeshData t = BuildExtrusion(torus, nullptr);
    ASSERT_EQ(t.positions.size(), t.normals.size());
    ASSERT_FALSE(t.positions.empty());
    int seams = 0, checked = 0;
    for (size_t a = 0; a < t.positions.size(); ++a) {
      const Vec3& p = t.positions[a];
      // Away from the centre line: the circle of radius 3 in the XZ plane.
      const float r = std::hypot(p.x, p.z);
      const Vec3 centre{3 * p.x / r, 0, 3 * p.z / r};
      const Vec3 out = Normalize(p - centre);
      if (crease > 0) {
        EXPECT_GT(Dot(t.normals[a], out), 0.995f) << "vertex " << a;
        ++checked;
      }
      for (size_t b = a + 1; b < t.positions.size(); ++b)
        if (Length(t.positions[b] - p) < 1e-5f && Length(t.normals[b] - t.normals[a]) > 1e-4f) ++seams;
    }
    if (crease > 0) {
      EXPECT_EQ(seams, 0);
      EXPECT_GT(checked, kSpine * kCross);
    } else {
      EXPECT_GT(seams, 0);  // faceted: every corner has the normals of its faces
    }
  }
}

}  // namespace
}  // namespace pavonix
