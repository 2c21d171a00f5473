// The world as the viewer meets it: every shape instance with its world matrix,
// the grouping nodes above it (for the pointing-device sensors), the environmental
// sensors with their coordinate systems, and triangle meshes with bounding-volume
// hierarchies for ray casts and collision queries.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "pavonix/vrml/math.h"
#include "pavonix/render/mesh.h"
#include "pavonix/render/meshinput.h"
#include "pavonix/vrml/world.h"

namespace pavonix::nav {

struct Box {
  Vec3 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
          std::numeric_limits<float>::max()};
  Vec3 hi{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
          -std::numeric_limits<float>::max()};
  bool Empty() const { return lo.x > hi.x || lo.y > hi.y || lo.z > hi.z; }
  void Add(const Vec3& p);
  void Add(const Box& b);
  bool Overlaps(const Box& b) const;
  Vec3 Center() const { return (lo + hi) * 0.5f; }
  // The box around this one transformed by m.
  Box Transformed(const Mat4& m) const;
};

// --- meshes -----------------------------------------------------------------------------

struct Bvh {
  struct Node {
    Box box;
    std::uint32_t first = 0, count = 0;  // leaf: triangles [first, first + count)
    std::int32_t left = -1, right = -1;
  };
  std::vector<Node> nodes;
  std::vector<std::uint32_t> tris;  // triangle numbers in leaf order

  void Build(const MeshData& mesh);
};

struct MeshEntry {
  std::weak_ptr<Node> owner;
  std::array<std::uint64_t, 7> revision{};
  MeshData mesh;  // triangles only; others keep just their bounds
  bool triangles = false;
  Bvh bvh;
};

// Meshes for geometry nodes, rebuilt when the node or its coordinate, normal or
// texture-coordinate node changes.
class MeshCache {
 public:
  MeshEntry* Get(Node* geometry);
  // A Transform's local matrix, recomputed when its fields change.
  const Mat4& MatrixOf(const TransformNode* t);
  void Clear() {
    map_.clear();
    matrices_.clear();
  }
  int builds() const { return builds_; }

 private:
  std::unordered_map<Node*, std::unique_ptr<MeshEntry>> map_;
  std::unordered_map<const Node*, std::pair<std::uint64_t, Mat4>> matrices_;
  MeshInputBuilder meshInput_;
  int builds_ = 0;
};

// --- the scene as traversed for one viewer ---------------------------------------------

struct GroupRec {
  Node* node = nullptr;  // null: the file's top level
  int parent = -1;
  Mat4 toWorld;          // the coordinate system of the group's children
};

struct Instance {
  MeshEntry* mesh = nullptr;
  Mat4 toWorld, toLocal;
  Box worldBox;
  int group = -1;       // GroupRec the shape is a child of
  int collision = -1;   // innermost enclosing Collision (GroupRec), or -1
  bool pickable = true;
  bool collidable = true;
};

struct EnvSensor {
  Node* node = nullptr;  // ProximitySensor or VisibilitySensor
  Mat4 toWorld, toLocal;
};

struct Snapshot {
  std::vector<GroupRec> groups;
  std::vector<Instance> instances;
  std::vector<EnvSensor> sensors;
  Box bounds;                  // every geometry instance
  bool viewpointFound = false;
  Mat4 viewpointFrame;         // the bound viewpoint's coordinate system

  // Walks the world for a viewer at `eye` with `up` (world coordinates), choosing
  // Switch, LOD and Billboard as the renderer does.
  void Build(World& world, MeshCache& cache, const Vec3& eye, const Vec3& up,
             const Node* boundViewpoint);

  // The children a group level holds for the pointing-device sensors.
  void ChildrenAt(World& world, int group, std::vector<Node*>& out) const;
};

struct RayHit {
  float t = 0;
  int instance = -1;
  Vec3 point, normal;  // world
  Vec2 texCoord;
  bool hasTexCoord = false;
};

// Nearest hit of origin + t * dir for 0 < t < tmax among pickable (or collidable)
// instances; dir need not be unit length (t is in its units).
bool RayCast(const Snapshot& s, const Vec3& origin, const Vec3& dir, float tmax,
             bool collidableOnly, RayHit* hit);

struct WorldTri {
  Vec3 a, b, c;
  int collision = -1;  // GroupRec of the innermost Collision above it
};

// Collidable triangles whose world bounds may touch `box`.
void GatherTriangles(const Snapshot& s, const Box& box, std::vector<WorldTri>& out);

// Closest point on triangle abc to p.
Vec3 ClosestOnTriangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c);

}  // namespace pavonix::nav
