// Grouping nodes: add/removeChildren, Transform's matrix, Billboard's turn towards
// the viewer, LOD's level, Switch's choice and Inline's loading.
#include "pavonix/vrml/nodes/grouping.h"

#include <algorithm>
#include <cmath>

#include "vecmath.h"
#include "pavonix/vrml/nodes.h"
#include "pavonix/vrml/world.h"

namespace pavonix {

using namespace internal;

// Holds the behaviour of the grouping nodes: placing children, choosing which of them counts, and
// changing the list at run time. The matrix, billboard and level queries compute their answers
// from the current fields on each call. Child edits arrive as events and end in a touch and a
// children event if the list changed, while Inline asks its world to load whenever it is attached
// with a url or receives a new one.
Mat4 TransformNode::matrix() const {
  // Read from right to left: center moves to the origin, the axes turn to the scale's orientation,
  // the scale applies, and the turns and shifts are then undone around the rotation. Reordering
  // the factors changes the result.
  return Mat4::Translate(V(translation)) * Mat4::Translate(V(center)) * Mat4::Rotate(rotation) *
         Mat4::Rotate(scaleOrientation) * Mat4::Scale(V(scale)) *
         Mat4::Rotate(Inverse(scaleOrientation)) * Mat4::Translate(V(Neg(center)));
}

SFRotation BillboardNode::rotationFor(const SFVec3f& viewer, const SFVec3f& viewerUp) const {
  SFVec3f axis = axisOfRotation;
  if (Len(axis) <= 0) {
    // Screen-aligned: local Z towards the viewer, local Y along the viewer's up.
    SFVec3f z = Unit(viewer);
    // A viewer at the local origin gives no direction, so the billboard stays unturned.
    if (Len(z) <= 0) return {0, 0, 1, 0};
    SFVec3f x = Unit(Cross(viewerUp, z));
    // The up vector is parallel to the line of sight and cannot fix a sideways axis.
    if (Len(x) <= 0) return {0, 0, 1, 0};
    SFVec3f y = Cross(z, x);
    return AxisAngle(QuatFromBasis(V(x), V(y), V(z)), AngleRange::Full);
  }
  SFVec3f a = Unit(axis);
  // Drops the part along the axis, so that only the turn around it is measured.
  SFVec3f v = Sub(viewer, Scaled(a, Dot(viewer, a)));
  SFVec3f zl = Sub(SFVec3f{0, 0, 1}, Scaled(a, a.z));
  if (Len(v) < 1e-9 || Len(zl) < 1e-9) return {a.x, a.y, a.z, 0};
  // Signed angle about the axis: with axis (0,1,0) and a viewer at (5,0,0) it is atan2(5, 0), a
  // quarter turn.
  double angle = std::atan2(Dot(Cross(zl, v), a), Dot(zl, v));
  return {a.x, a.y, a.z, static_cast<float>(angle)};
}

int LODNode::levelFor(const SFVec3f& viewer) const {
  if (level.empty()) {
    activeLevel = -1;
    return -1;
  }
  double d = Len(Sub(viewer, center));
  int i = 0;
  while (static_cast<std::size_t>(i) < range.size() && d >= range[static_cast<std::size_t>(i)]) ++i;
  // Ranges may outnumber the levels: with ranges 10 and 20, two levels and a distance of 25, i
  // reaches 2 and is cut to 1.
  i = std::min(i, static_cast<int>(level.size()) - 1);
  activeLevel = i;
  return i;
}

Node* SwitchNode::chosen() const {
  if (whichChoice < 0 || static_cast<std::size_t>(whichChoice) >= choice.size()) return nullptr;
  return choice[static_cast<std::size_t>(whichChoice)].get();
}

const MFNode* ChildrenOf(Node* n) {
  if (!n) return nullptr;
  switch (n->kind()) {
    case NodeKind::Anchor: case NodeKind::Billboard: case NodeKind::Collision:
    case NodeKind::Group: case NodeKind::Transform:
      return &static_cast<GroupingNode*>(n)->children;
    case NodeKind::Inline:
      return &static_cast<InlineNode*>(n)->children;
    default:
      return nullptr;
  }
}

GroupingNode::GroupingNode(const NodeType& t) : Node(t), childrenIndex_(t.find("children")) {}

void GroupingNode::processEvent(int index, const FieldValue& value, double timestamp) {
  if (index != 0 && index != 1) {
    Node::processEvent(index, value, timestamp);
    return;
  }
  const MFNode* nodes = std::get_if<MFNode>(&value);
  if (!nodes) return;
  bool changed = false;
  if (index == 0) {  // addChildren: nodes not yet children are appended
    for (const NodePtr& n : *nodes) {
      // Searching the growing list also catches a node that occurs twice in one event.
      if (!n || std::find(children.begin(), children.end(), n) != children.end()) continue;
      children.push_back(n);
      changed = true;
    }
  } else {  // removeChildren
    for (const NodePtr& n : *nodes) {
      auto it = std::find(children.begin(), children.end(), n);
      if (it != children.end()) {
        children.erase(it);
        changed = true;
      }
    }
  }
  if (changed) {
    if (index == 0 && world())
      for (const NodePtr& n : *nodes) world()->adoptTree(n);
    touch();
    // Sent once per event, with the whole resulting list.
    emit(childrenIndex_, children);
  }
}


// --- Inline ----------------------------------------------------------------------------------

void InlineNode::attached() {
  if (world() && !url.empty()) world()->requestInline(this);
}

void InlineNode::processEvent(int index, const FieldValue& value, double timestamp) {
  Node::processEvent(index, value, timestamp);
  if (index == kUrl && world()) world()->requestInline(this);
}

}  // namespace pavonix
