#include "geometry.h"

#include <algorithm>
#include <cmath>

namespace pavonix::nav {

void Box::Add(const Vec3& p) {
  lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
  hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
}

void Box::Add(const Box& b) {
  if (b.Empty()) return;
  Add(b.lo);
  Add(b.hi);
}

bool Box::Overlaps(const Box& b) const {
  return lo.x <= b.hi.x && b.lo.x <= hi.x && lo.y <= b.hi.y && b.lo.y <= hi.y &&
         lo.z <= b.hi.z && b.lo.z <= hi.z;
}

Box Box::Transformed(const Mat4& m) const {
  Box r;
  if (Empty()) return r;
  for (int i = 0; i < 8; ++i)
    r.Add(m.TransformPoint({(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z}));
  return r;
}

// --- bounding-volume hierarchy ------------------------------------------------------------

namespace {

Vec3 TriCorner(const MeshData& m, std::uint32_t tri, int k) {
  return m.positions[m.indices[tri * 3 + static_cast<std::uint32_t>(k)]];
}

}  // namespace

void Bvh::Build(const MeshData& mesh) {
  nodes.clear();
  tris.clear();
  std::uint32_t count = static_cast<std::uint32_t>(mesh.indices.size() / 3);
  if (count == 0) return;
  tris.resize(count);
  std::vector<Vec3> centers(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    tris[i] = i;
    centers[i] = (TriCorner(mesh, i, 0) + TriCorner(mesh, i, 1) + TriCorner(mesh, i, 2)) * (1.0f / 3);
  }
  nodes.reserve(2 * count / 2 + 1);
  struct Work {
    std::int32_t node;
    std::uint32_t first, count;
  };
  std::vector<Work> stack;
  nodes.push_back({});
  stack.push_back({0, 0, count});
  while (!stack.empty()) {
    Work w = stack.back();
    stack.pop_back();
    Box box, cbox;
    for (std::uint32_t i = w.first; i < w.first + w.count; ++i) {
      for (int k = 0; k < 3; ++k) box.Add(TriCorner(mesh, tris[i], k));
      cbox.Add(centers[tris[i]]);
    }
    Node& n = nodes[static_cast<std::size_t>(w.node)];
    n.box = box;
    if (w.count <= 4) {
      n.first = w.first;
      n.count = w.count;
      continue;
    }
    Vec3 ext = cbox.hi - cbox.lo;
    int axis = ext.x >= ext.y && ext.x >= ext.z ? 0 : (ext.y >= ext.z ? 1 : 2);
    std::uint32_t half = w.count / 2;
    auto begin = tris.begin() + w.first;
    std::nth_element(begin, begin + half, begin + w.count, [&](std::uint32_t a, std::uint32_t b) {
      return centers[a][axis] < centers[b][axis];
    });
    auto left = static_cast<std::int32_t>(nodes.size());
    nodes.push_back({});
    nodes.push_back({});
    nodes[static_cast<std::size_t>(w.node)].left = left;
    nodes[static_cast<std::size_t>(w.node)].right = left + 1;
    stack.push_back({left, w.first, half});
    stack.push_back({left + 1, w.first + half, w.count - half});
  }
}

// --- mesh cache ---------------------------------------------------------------------------------

namespace {

std::uint64_t Rev(const Node* n) { return n ? n->revision() + 1 : 0; }
std::uint64_t Ptr(const Node* n) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(n)); }

}  // namespace

MeshEntry* MeshCache::Get(Node* g) {
  if (!g) return nullptr;
  std::array<std::uint64_t, 7> rev{Rev(g), 0, 0, 0, 0, 0, 0};
  auto parts = [&](const Node* a, const Node* b, const Node* c) {
    rev[1] = Ptr(a); rev[2] = Rev(a);
    rev[3] = Ptr(b); rev[4] = Rev(b);
    rev[5] = Ptr(c); rev[6] = Rev(c);
  };
  auto prim = [](const SFNode& n) { return n ? n->primary() : nullptr; };
  if (auto* ifs = As<IndexedFaceSetNode>(g)) parts(prim(ifs->coord), prim(ifs->normal), prim(ifs->texCoord));
  else if (auto* eg = As<ElevationGridNode>(g)) parts(nullptr, prim(eg->normal), prim(eg->texCoord));
  else if (auto* ils = As<IndexedLineSetNode>(g)) parts(prim(ils->coord), nullptr, nullptr);
  else if (auto* ps = As<PointSetNode>(g)) parts(prim(ps->coord), nullptr, nullptr);
  auto& slot = map_[g];
  if (!slot) slot = std::make_unique<MeshEntry>();
  MeshEntry& e = *slot;
  bool alive = !e.owner.expired() && e.owner.lock().get() == g;
  if (!alive || e.revision != rev) {
    e.owner = g->weak_from_this();
    e.revision = rev;
    // The renderer reports the geometry's problems; picking needs no colours.
    e.mesh = MeshData{};
    meshInput_.Build(g, Diagnostics{}, &e.mesh, {.colors = false});
    if (!e.mesh.positions.empty()) e.mesh.ComputeBounds();
    e.triangles = e.mesh.primitive == Primitive::Triangles && !e.mesh.indices.empty();
    if (e.triangles) {
      e.bvh.Build(e.mesh);
    } else {
      e.bvh = {};
      // Lines and points count for the bounds only.
      e.mesh.normals.clear();
      e.mesh.texCoords.clear();
    }
    e.mesh.colors.clear();
    e.mesh.colors.shrink_to_fit();
    ++builds_;
  }
  return &e;
}

const Mat4& MeshCache::MatrixOf(const TransformNode* t) {
  auto [it, added] = matrices_.try_emplace(t);
  if (added || it->second.first != t->revision() + 1) {
    it->second.first = t->revision() + 1;
    it->second.second = t->matrix();
  }
  return it->second.second;
}

// --- traversal ------------------------------------------------------------------------------------

namespace {

struct Walker {
  World& world;
  MeshCache& cache;
  Snapshot& s;
  Vec3 eye, up;
  const Node* boundViewpoint;

  void Children(const MFNode& kids, const Mat4& m, int group, int collision, bool pick, bool coll,
                int depth) {
    for (const NodePtr& c : kids) Visit(c.get(), m, group, collision, pick, coll, depth + 1);
  }

  int Group(Node* n, int parent, const Mat4& m) {
    s.groups.push_back({n, parent, m});
    return static_cast<int>(s.groups.size()) - 1;
  }

  void Visit(Node* raw, const Mat4& m, int group, int collision, bool pick, bool coll, int depth) {
    if (!raw || depth > 4000) return;
    Node* n = raw->primary();
    if (!n) return;
    switch (n->kind()) {
      case NodeKind::Transform: {
        auto* t = static_cast<TransformNode*>(n);
        Mat4 mm = m * cache.MatrixOf(t);
        Children(t->children, mm, Group(n, group, mm), collision, pick, coll, depth);
        break;
      }
      case NodeKind::Group:
      case NodeKind::Anchor: {
        auto* g = static_cast<GroupingNode*>(n);
        Children(g->children, m, Group(n, group, m), collision, pick, coll, depth);
        break;
      }
      case NodeKind::Billboard: {
        auto* b = static_cast<BillboardNode*>(n);
        Mat4 inv = m.Inverse();
        Vec3 le = inv.TransformPoint(eye);
        Vec3 lu = Normalize(inv.TransformVector(up));
        Mat4 mm = m * Mat4::Rotate(b->rotationFor(S(le), S(lu)));
        Children(b->children, mm, Group(n, group, mm), collision, pick, coll, depth);
        break;
      }
      case NodeKind::Collision: {
        auto* c = static_cast<CollisionNode*>(n);
        int g = Group(n, group, m);
        bool on = coll && c->collide;
        Node* proxy = c->proxy ? c->proxy->primary() : nullptr;
        if (on && proxy) {
          Children(c->children, m, g, g, pick, false, depth);
          Visit(proxy, m, g, g, false, true, depth + 1);
        } else {
          Children(c->children, m, g, on ? g : collision, pick, on, depth);
        }
        break;
      }
      case NodeKind::Switch: {
        auto* sw = static_cast<SwitchNode*>(n);
        if (Node* c = sw->chosen()) Visit(c, m, Group(n, group, m), collision, pick, coll, depth + 1);
        break;
      }
      case NodeKind::LOD: {
        auto* lod = static_cast<LODNode*>(n);
        Vec3 le = m.Inverse().TransformPoint(eye);
        int i = lod->levelFor(S(le));
        if (i >= 0)
          Visit(lod->level[static_cast<std::size_t>(i)].get(), m, Group(n, group, m), collision, pick,
                coll, depth + 1);
        break;
      }
      case NodeKind::Inline: {
        auto* in = static_cast<InlineNode*>(n);
        Children(in->children, m, Group(n, group, m), collision, pick, coll, depth);
        break;
      }
      case NodeKind::Shape: {
        auto* sh = static_cast<ShapeNode*>(n);
        Node* g = sh->geometry ? sh->geometry->primary() : nullptr;
        MeshEntry* e = cache.Get(g);
        if (!e || e->mesh.positions.empty()) break;
        Instance inst;
        inst.mesh = e;
        inst.toWorld = m;
        inst.toLocal = m.Inverse();
        Box local;
        local.lo = e->mesh.boundsMin;
        local.hi = e->mesh.boundsMax;
        inst.worldBox = local.Transformed(m);
        inst.group = group;
        inst.collision = collision;
        inst.pickable = pick && e->triangles;
        inst.collidable = coll && e->triangles;
        if (pick) s.bounds.Add(inst.worldBox);
        s.instances.push_back(inst);
        break;
      }
      case NodeKind::ProximitySensor:
      case NodeKind::VisibilitySensor:
        s.sensors.push_back({n, m, m.Inverse()});
        break;
      case NodeKind::Viewpoint:
        if (n == boundViewpoint && !s.viewpointFound) {
          s.viewpointFound = true;
          s.viewpointFrame = m;
        }
        break;
      default:
        break;
    }
  }
};

}  // namespace

void Snapshot::Build(World& world, MeshCache& cache, const Vec3& eye, const Vec3& up,
                     const Node* boundViewpoint) {
  groups.clear();
  instances.clear();
  sensors.clear();
  bounds = Box{};
  viewpointFound = false;
  viewpointFrame = Mat4{};
  Walker w{world, cache, *this, eye, up, boundViewpoint};
  groups.push_back({nullptr, -1, Mat4{}});
  w.Children(world.rootNodes(), Mat4{}, 0, -1, true, true, 0);
}

void Snapshot::ChildrenAt(World& world, int group, std::vector<Node*>& out) const {
  out.clear();
  if (group < 0 || group >= static_cast<int>(groups.size())) return;
  Node* n = groups[static_cast<std::size_t>(group)].node;
  const MFNode* kids = n ? ChildrenOf(n) : &world.rootNodes();
  if (kids) {
    for (const NodePtr& c : *kids)
      if (c) out.push_back(c->primary());
  } else if (auto* sw = As<SwitchNode>(n)) {
    if (Node* c = sw->chosen()) out.push_back(c->primary());
  } else if (auto* lod = As<LODNode>(n)) {
    if (lod->activeLevel >= 0 && static_cast<std::size_t>(lod->activeLevel) < lod->level.size())
      if (const NodePtr& c = lod->level[static_cast<std::size_t>(lod->activeLevel)]) out.push_back(c->primary());
  }
}

// --- queries ----------------------------------------------------------------------------------------

namespace {

bool RayBox(const Box& b, const Vec3& o, const Vec3& inv, float tmax) {
  float t0 = 0, t1 = tmax;
  for (int a = 0; a < 3; ++a) {
    float lo = (b.lo[a] - o[a]) * inv[a], hi = (b.hi[a] - o[a]) * inv[a];
    if (std::isnan(lo) || std::isnan(hi)) {
      // The ray runs inside the slab's plane: inside when the origin is.
      if (o[a] < b.lo[a] || o[a] > b.hi[a]) return false;
      continue;
    }
    if (lo > hi) std::swap(lo, hi);
    t0 = std::max(t0, lo);
    t1 = std::min(t1, hi);
    if (t0 > t1) return false;
  }
  return true;
}

// Moeller-Trumbore; t, u, v on a hit. Back faces are hit unless cullBack.
bool RayTri(const Vec3& o, const Vec3& d, const Vec3& a, const Vec3& b, const Vec3& c, bool cullBack,
            float* t, float* u, float* v) {
  Vec3 e1 = b - a, e2 = c - a;
  Vec3 p = Cross(d, e2);
  float det = Dot(e1, p);
  if (cullBack ? det <= 1e-20f : std::fabs(det) <= 1e-20f) return false;
  float inv = 1.0f / det;
  Vec3 s = o - a;
  float uu = Dot(s, p) * inv;
  if (uu < 0 || uu > 1) return false;
  Vec3 q = Cross(s, e1);
  float vv = Dot(d, q) * inv;
  if (vv < 0 || uu + vv > 1) return false;
  float tt = Dot(e2, q) * inv;
  if (!(tt > 0)) return false;
  *t = tt;
  *u = uu;
  *v = vv;
  return true;
}

}  // namespace

bool RayCast(const Snapshot& s, const Vec3& origin, const Vec3& dir, float tmax, bool collidableOnly,
             RayHit* hit) {
  float best = tmax;
  int bestInst = -1;
  std::uint32_t bestTri = 0;
  float bu = 0, bv = 0;
  std::vector<std::int32_t> stack;
  stack.reserve(64);
  Vec3 wdinv{1.0f / dir.x, 1.0f / dir.y, 1.0f / dir.z};
  for (std::size_t i = 0; i < s.instances.size(); ++i) {
    const Instance& inst = s.instances[i];
    if (collidableOnly ? !inst.collidable : !inst.pickable) continue;
    if (!RayBox(inst.worldBox, origin, wdinv, best)) continue;
    const MeshEntry& e = *inst.mesh;
    const MeshData& m = e.mesh;
    // In local coordinates with an unnormalised direction, t stays the world's t.
    Vec3 o = inst.toLocal.TransformPoint(origin);
    Vec3 d = inst.toLocal.TransformVector(dir);
    Vec3 dinv{1.0f / d.x, 1.0f / d.y, 1.0f / d.z};
    // Picking sees what is drawn: a solid shape's back faces are not.
    bool cull = !collidableOnly && m.solid;
    if (Dot(Cross(inst.toWorld.TransformVector({1, 0, 0}), inst.toWorld.TransformVector({0, 1, 0})),
            inst.toWorld.TransformVector({0, 0, 1})) < 0)
      cull = false;  // a mirroring transform turns the winding; keep it simple
    stack.clear();
    if (!e.bvh.nodes.empty()) stack.push_back(0);
    while (!stack.empty()) {
      const Bvh::Node& bn = e.bvh.nodes[static_cast<std::size_t>(stack.back())];
      stack.pop_back();
      if (!RayBox(bn.box, o, dinv, best)) continue;
      if (bn.left >= 0) {
        stack.push_back(bn.left);
        stack.push_back(bn.right);
        continue;
      }
      for (std::uint32_t k = bn.first; k < bn.first + bn.count; ++k) {
        std::uint32_t tri = e.bvh.tris[k];
        float t, u, v;
        if (RayTri(o, d, TriCorner(m, tri, 0), TriCorner(m, tri, 1), TriCorner(m, tri, 2), cull, &t, &u, &v) &&
            t < best) {
          best = t;
          bestInst = static_cast<int>(i);
          bestTri = tri;
          bu = u;
          bv = v;
        }
      }
    }
  }
  if (bestInst < 0) return false;
  if (!hit) return true;
  const Instance& inst = s.instances[static_cast<std::size_t>(bestInst)];
  const MeshData& m = inst.mesh->mesh;
  std::uint32_t i0 = m.indices[bestTri * 3], i1 = m.indices[bestTri * 3 + 1], i2 = m.indices[bestTri * 3 + 2];
  float w0 = 1 - bu - bv;
  Vec3 face = Cross(m.positions[i1] - m.positions[i0], m.positions[i2] - m.positions[i0]);
  Vec3 n = face;
  if (m.normals.size() == m.positions.size()) {
    Vec3 interp = m.normals[i0] * w0 + m.normals[i1] * bu + m.normals[i2] * bv;
    if (Length(interp) > 1e-6f) n = interp;
  }
  Vec3 nw = Normalize(TransformNormal(inst.toLocal, n));
  if (Dot(nw, dir) > 0 && !m.solid) nw = -nw;  // the side the ray came from
  hit->t = best;
  hit->instance = bestInst;
  hit->point = origin + dir * best;
  hit->normal = nw;
  hit->hasTexCoord = m.texCoords.size() == m.positions.size();
  if (hit->hasTexCoord) {
    const Vec2 &t0 = m.texCoords[i0], &t1 = m.texCoords[i1], &t2 = m.texCoords[i2];
    hit->texCoord = {t0.x * w0 + t1.x * bu + t2.x * bv, t0.y * w0 + t1.y * bu + t2.y * bv};
  } else {
    hit->texCoord = {};
  }
  return true;
}

void GatherTriangles(const Snapshot& s, const Box& box, std::vector<WorldTri>& out) {
  out.clear();
  std::vector<std::int32_t> stack;
  stack.reserve(64);
  for (const Instance& inst : s.instances) {
    if (!inst.collidable || !inst.worldBox.Overlaps(box)) continue;
    const MeshEntry& e = *inst.mesh;
    Box local = box.Transformed(inst.toLocal);
    stack.clear();
    if (!e.bvh.nodes.empty()) stack.push_back(0);
    while (!stack.empty()) {
      const Bvh::Node& bn = e.bvh.nodes[static_cast<std::size_t>(stack.back())];
      stack.pop_back();
      if (!bn.box.Overlaps(local)) continue;
      if (bn.left >= 0) {
        stack.push_back(bn.left);
        stack.push_back(bn.right);
        continue;
      }
      for (std::uint32_t k = bn.first; k < bn.first + bn.count; ++k) {
        std::uint32_t tri = e.bvh.tris[k];
        WorldTri w{inst.toWorld.TransformPoint(TriCorner(e.mesh, tri, 0)),
                   inst.toWorld.TransformPoint(TriCorner(e.mesh, tri, 1)),
                   inst.toWorld.TransformPoint(TriCorner(e.mesh, tri, 2)), inst.collision};
        Box tb;
        tb.Add(w.a);
        tb.Add(w.b);
        tb.Add(w.c);
        if (tb.Overlaps(box)) out.push_back(w);
      }
    }
  }
}

Vec3 ClosestOnTriangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  Vec3 ab = b - a, ac = c - a, ap = p - a;
  float d1 = Dot(ab, ap), d2 = Dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return a;
  Vec3 bp = p - b;
  float d3 = Dot(ab, bp), d4 = Dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return b;
  float vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
  Vec3 cp = p - c;
  float d5 = Dot(ab, cp), d6 = Dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return c;
  float vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
  float va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
    return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  float denom = 1.0f / (va + vb + vc);
  float v = vb * denom, w = vc * denom;
  return a + ab * v + ac * w;
}

}  // namespace pavonix::nav
