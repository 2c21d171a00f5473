// Walking the scene graph: what a node holds, and every node reachable from roots.
#pragma once

#include <algorithm>
#include <cstddef>
#include <unordered_set>
#include <vector>

#include "pavonix/vrml/node.h"
#include "pavonix/vrml/nodes/grouping.h"
#include "pavonix/vrml/nodes/prototype.h"

namespace pavonix {

// How a node holds another.
enum class HeldBy {
  Field,   // an SFNode or MFNode field, exposedField or eventOut
  Body,    // a prototype instance's body
  Inline,  // an Inline's loaded roots
};

// Calls f(FieldRef) for the storage of each SFNode and MFNode declaration of n (its
// fields, exposedFields and eventOuts), in declaration order.
template <class F> void ForEachNodeField(Node& n, F&& f) {
  const NodeType& t = n.nodeType();
  for (int i = 0; i < t.fieldCount(); ++i) {
    FieldType ft = t.decl(i).type;
    if (ft != FieldType::SFNode && ft != FieldType::MFNode) continue;
    if (FieldRef r = n.field(i)) f(r);
  }
}

// Calls f(const NodePtr& child, HeldBy how) for every node n holds, in declaration
// order, then the body or loaded roots. Empty slots are passed too (null).
template <class F> void ForEachHeld(Node& n, F&& f) {
  ForEachNodeField(n, [&](FieldRef r) {
    if (r.type == FieldType::SFNode) {
      f(r.as<SFNode>(), HeldBy::Field);
    } else {
      for (const NodePtr& c : r.as<MFNode>()) f(c, HeldBy::Field);
    }
  });
  if (n.kind() == NodeKind::Proto)
    for (const NodePtr& c : static_cast<ProtoInstanceNode&>(n).body()) f(c, HeldBy::Body);
  if (n.kind() == NodeKind::Inline)
    for (const NodePtr& c : static_cast<InlineNode&>(n).children) f(c, HeldBy::Inline);
}

// What a walk goes into besides node fields.
struct Traversal {
  bool protoBodies = true;  // the bodies of prototype instances
  bool inlines = false;     // the loaded roots of Inlines
};

// Where a visited node was first reached.
struct VisitContext {
  bool inBody = false;    // inside a prototype instance's body
  bool inInline = false;  // below an Inline's loaded roots
};

// Visits every node reachable from roots once, depth first in file order: a node
// before what it holds, what it holds in ForEachHeld's order. visit(const NodePtr&,
// const VisitContext&) returns whether to go on into what that node holds. Iterative,
// so deep graphs do not exhaust the stack; a node met again (USE, cycles) is skipped.
template <class F> void Traverse(const MFNode& roots, Traversal how, F&& visit) {
  struct Step {
    NodePtr node;
    VisitContext where;
  };
  std::unordered_set<const Node*> seen;
  std::vector<Step> todo;
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) todo.push_back({*it, {}});
  while (!todo.empty()) {
    Step s = std::move(todo.back());
    todo.pop_back();
    const NodePtr& n = s.node;
    if (!n || !seen.insert(n.get()).second) continue;
    if (!visit(n, s.where)) continue;
    std::size_t mark = todo.size();
    ForEachHeld(*n, [&](const NodePtr& c, HeldBy by) {
      if (!c) return;
      if (by == HeldBy::Body && !how.protoBodies) return;
      if (by == HeldBy::Inline && !how.inlines) return;
      VisitContext where = s.where;
      if (by == HeldBy::Body || n->kind() == NodeKind::Proto) where.inBody = true;
      if (by == HeldBy::Inline) where.inInline = true;
      todo.push_back({c, where});
    });
    std::reverse(todo.begin() + static_cast<std::ptrdiff_t>(mark), todo.end());
  }
}

}  // namespace pavonix
