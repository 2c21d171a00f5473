// The geometry nodes' fields as builder input: the one mapping from a Box, Cone,
// Cylinder, Sphere, IndexedFaceSet, ElevationGrid, Extrusion, IndexedLineSet or
// PointSet node (with its Coordinate, Color, Normal and TextureCoordinate nodes) to
// the mesh builders of mesh.h. The renderer draws what it builds, navigation picks and
// collides with it. Text is the renderer's own (it needs fonts).
#pragma once

#include <vector>

#include "pavonix/render/mesh.h"

namespace pavonix {

class Node;

class MeshInputBuilder {
 public:
  struct Options {
    bool colors = true;  // per-vertex and per-face colours (navigation needs none)
  };

  // Builds the mesh of geometry node g into *out (empty when its fields describe
  // nothing to draw; problems go to diag, which may be empty). False, with *out
  // untouched, when g is none of the nodes above. The field copies reuse this
  // builder's buffers from call to call.
  bool Build(Node* g, const Diagnostics& diag, MeshData* out, const Options& options);
  bool Build(Node* g, const Diagnostics& diag, MeshData* out) { return Build(g, diag, out, Options{}); }

 private:
  std::vector<Vec3> coord_, color_, normal_, spine_;
  std::vector<Vec2> texCoord_, crossSection_, scale_;
  std::vector<Rotation> orientation_;
};

}  // namespace pavonix
