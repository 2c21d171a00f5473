// Geometry builders: the VRML97 geometry nodes turned into triangle, line or
// point lists from plain arrays, with the standard's normals and default
// texture coordinates. Builders never fail on bad data: degenerate parts
// (empty, collinear, NaN coordinates, indices out of range) are skipped and
// reported through the diagnostics sink.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "pavonix/vrml/math.h"

namespace pavonix {

using Diagnostics = std::function<void(const std::string&)>;

enum class Primitive { Triangles, Lines, Points };

struct MeshData {
  Primitive primitive = Primitive::Triangles;
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;    // triangles only
  std::vector<Vec3> colors;     // empty: no per-vertex colour
  std::vector<Vec2> texCoords;  // empty: none
  std::vector<std::uint32_t> indices;
  bool solid = true;  // back faces may be culled; else both sides are lit
  Vec3 boundsMin, boundsMax;

  bool Empty() const { return indices.empty(); }
  void ComputeBounds();
};

MeshData BuildBox(const Vec3& size);
MeshData BuildCone(float bottomRadius, float height, bool side, bool bottom);
MeshData BuildCylinder(float radius, float height, bool bottom, bool side, bool top);
MeshData BuildSphere(float radius);

struct FaceSetInput {
  std::span<const Vec3> coord;
  std::span<const std::int32_t> coordIndex;
  std::span<const Vec3> color;
  std::span<const std::int32_t> colorIndex;
  bool colorPerVertex = true;
  std::span<const Vec3> normal;
  std::span<const std::int32_t> normalIndex;
  bool normalPerVertex = true;
  std::span<const Vec2> texCoord;
  std::span<const std::int32_t> texCoordIndex;
  bool ccw = true;
  bool solid = true;
  bool convex = true;
  float creaseAngle = 0;
};
MeshData BuildIndexedFaceSet(const FaceSetInput& in, const Diagnostics& diag);

struct ElevationGridInput {
  int xDimension = 0, zDimension = 0;
  float xSpacing = 1, zSpacing = 1;
  std::span<const float> height;
  std::span<const Vec3> color;
  bool colorPerVertex = true;
  std::span<const Vec3> normal;
  bool normalPerVertex = true;
  std::span<const Vec2> texCoord;
  bool ccw = true, solid = true;
  float creaseAngle = 0;
};
MeshData BuildElevationGrid(const ElevationGridInput& in, const Diagnostics& diag);

struct ExtrusionInput {
  std::span<const Vec3> spine;
  std::span<const Vec2> crossSection;
  std::span<const Vec2> scale;
  std::span<const Rotation> orientation;
  bool beginCap = true, endCap = true;
  bool ccw = true, solid = true, convex = true;
  float creaseAngle = 0;
};
MeshData BuildExtrusion(const ExtrusionInput& in, const Diagnostics& diag);

struct LineSetInput {
  std::span<const Vec3> coord;
  std::span<const std::int32_t> coordIndex;
  std::span<const Vec3> color;
  std::span<const std::int32_t> colorIndex;
  bool colorPerVertex = true;
};
MeshData BuildIndexedLineSet(const LineSetInput& in, const Diagnostics& diag);
MeshData BuildPointSet(std::span<const Vec3> coord, std::span<const Vec3> color,
                       const Diagnostics& diag);

// Triangulates a simple polygon (any winding, possibly concave) given in 2D;
// appends index triples into `points` to *out with the polygon's own winding.
// Returns false when the polygon is degenerate.
bool TriangulatePolygon(std::span<const Vec2> points, std::vector<std::uint32_t>* out);

}  // namespace pavonix
