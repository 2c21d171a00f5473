// Grouping nodes: Anchor, Billboard, Collision, Group and Transform (GroupingNode),
// and Inline, LOD and Switch, which hold nodes their own way.
#pragma once

#include <string>

#include "pavonix/vrml/math.h"
#include "pavonix/vrml/node.h"

namespace pavonix {

// Grouping nodes (Anchor, Billboard, Collision, Group, Transform): children with
// addChildren/removeChildren, and the bounding box hint. addChildren is declaration 0
// and removeChildren declaration 1 of every grouping type.
class GroupingNode : public Node {
 public:
  MFNode children;
  SFVec3f bboxCenter;
  SFVec3f bboxSize;
  void processEvent(int index, const FieldValue& value, double timestamp) override;

 protected:
  explicit GroupingNode(const NodeType& t);
  int childrenIndex_ = -1;
};

}  // namespace pavonix

#include "pavonix/vrml/fields/grouping.h"

namespace pavonix {

class AnchorNode final : public AnchorFields {};
class CollisionNode final : public CollisionFields {};
class GroupNode final : public GroupFields {};

class BillboardNode final : public BillboardFields {
 public:
  // Rotation that turns the local Z axis towards the viewer, given the viewer's
  // position and up direction in this node's coordinate system.
  SFRotation rotationFor(const SFVec3f& viewer, const SFVec3f& viewerUp) const;
};

class TransformNode final : public TransformFields {
 public:
  // Local-to-parent matrix: T * C * R * SR * S * -SR * -C.
  Mat4 matrix() const;
};

class InlineNode final : public InlineFields {
 public:
  // The loaded world's root nodes (empty until loaded, or after a failure).
  MFNode children;
  enum class LoadState { None, Loading, Loaded, Failed };
  LoadState loadState = LoadState::None;
  std::string loadedUrl;
  // Joining a world (and every new url) loads the url through the world's loader.
  void attached() override;
  void processEvent(int index, const FieldValue& value, double timestamp) override;
};

class LODNode final : public LODFields {
 public:
  // Index into level for a viewer at this position (local coordinates); -1 when
  // level is empty. Also remembered as activeLevel.
  int levelFor(const SFVec3f& viewer) const;
  mutable int activeLevel = 0;
};

class SwitchNode final : public SwitchFields {
 public:
  // The chosen child, or null (whichChoice out of range).
  Node* chosen() const;
};

// Children of a grouping node (and an Inline's loaded roots); null for other nodes.
const MFNode* ChildrenOf(Node* n);

}  // namespace pavonix
