#include "bounds.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "pavonix/vrml/nodes.h"
#include "pavonix/vrml/world.h"

namespace pavonix::browser {

namespace {

struct Box {
  SFVec3f lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
  bool empty = true;
  void add(const SFVec3f& p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return;
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    empty = false;
  }
};

class Walker {
 public:
  explicit Walker(Box& box) : box_(box) {}

  void node(Node* n, const Mat4& m, int depth) {
    if (!n || depth > 256) return;
    n = n->primary();
    if (!n) return;
    switch (n->kind()) {
      case NodeKind::Transform: {
        auto* t = static_cast<TransformNode*>(n);
        children(t->children, m * t->matrix(), depth);
        return;
      }
      case NodeKind::Switch: {
        auto* s = static_cast<SwitchNode*>(n);
        if (s->whichChoice >= 0 && static_cast<std::size_t>(s->whichChoice) < s->choice.size())
          node(s->choice[static_cast<std::size_t>(s->whichChoice)].get(), m, depth + 1);
        return;
      }
      case NodeKind::LOD: {
        auto* l = static_cast<LODNode*>(n);
        if (!l->level.empty()) node(l->level.front().get(), m, depth + 1);
        return;
      }
      case NodeKind::Shape:
        geometry(static_cast<ShapeNode*>(n)->geometry.get(), m);
        return;
      default:
        if (const MFNode* c = ChildrenOf(n)) children(*c, m, depth);
        return;
    }
  }

 private:
  void children(const MFNode& c, const Mat4& m, int depth) {
    for (const NodePtr& k : c) node(k.get(), m, depth + 1);
  }
  void corners(const SFVec3f& lo, const SFVec3f& hi, const Mat4& m) {
    for (int k = 0; k < 8; ++k)
      box_.add(S(m.TransformPoint({(k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z})));
  }
  void points(Node* coord, const Mat4& m) {
    if (auto* c = As<CoordinateNode>(coord))
      for (const SFVec3f& p : c->point) box_.add(S(m.TransformPoint(V(p))));
  }
  void geometry(Node* g, const Mat4& m) {
    if (!g || !(g = g->primary())) return;
    switch (g->kind()) {
      case NodeKind::Box: {
        const SFVec3f& s = static_cast<BoxNode*>(g)->size;
        corners({-s.x / 2, -s.y / 2, -s.z / 2}, {s.x / 2, s.y / 2, s.z / 2}, m);
        return;
      }
      case NodeKind::Sphere: {
        float r = static_cast<SphereNode*>(g)->radius;
        corners({-r, -r, -r}, {r, r, r}, m);
        return;
      }
      case NodeKind::Cone: {
        auto* c = static_cast<ConeNode*>(g);
        corners({-c->bottomRadius, -c->height / 2, -c->bottomRadius}, {c->bottomRadius, c->height / 2, c->bottomRadius}, m);
        return;
      }
      case NodeKind::Cylinder: {
        auto* c = static_cast<CylinderNode*>(g);
        corners({-c->radius, -c->height / 2, -c->radius}, {c->radius, c->height / 2, c->radius}, m);
        return;
      }
      case NodeKind::IndexedFaceSet:
        points(static_cast<IndexedFaceSetNode*>(g)->coord.get(), m);
        return;
      case NodeKind::IndexedLineSet:
        points(static_cast<IndexedLineSetNode*>(g)->coord.get(), m);
        return;
      case NodeKind::PointSet:
        points(static_cast<PointSetNode*>(g)->coord.get(), m);
        return;
      case NodeKind::ElevationGrid: {
        auto* e = static_cast<ElevationGridNode*>(g);
        if (e->xDimension < 1 || e->zDimension < 1) return;
        float lowest = 0, highest = 0;
        if (!e->height.empty()) {
          auto [a, b] = std::minmax_element(e->height.begin(), e->height.end());
          lowest = *a;
          highest = *b;
        }
        corners({0, lowest, 0}, {e->xSpacing * static_cast<float>(e->xDimension - 1), highest,
                                 e->zSpacing * static_cast<float>(e->zDimension - 1)}, m);
        return;
      }
      default:
        return;
    }
  }
  Box& box_;
};

}  // namespace

bool WorldBounds(World& world, SFVec3f* lo, SFVec3f* hi) {
  Box box;
  Walker walker(box);
  for (const NodePtr& r : world.rootNodes()) walker.node(r.get(), Mat4::Identity(), 0);
  if (box.empty) return false;
  *lo = box.lo;
  *hi = box.hi;
  return true;
}

}  // namespace pavonix::browser
