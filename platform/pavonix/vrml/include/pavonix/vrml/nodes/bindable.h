// Bindable nodes: Background, Fog, NavigationInfo and Viewpoint. set_bind moves a node
// on its kind's stack in the world (World::bind); the top one is bound.
#pragma once

#include "pavonix/vrml/node.h"

namespace pavonix {

// Nodes a bindable stack holds (Background, Fog, NavigationInfo, Viewpoint).
enum class BindableKind { Viewpoint, NavigationInfo, Background, Fog };
inline constexpr int kBindableKindCount = 4;

class BindableNode : public Node {
 public:
  SFBool isBound = false;
  BindableKind bindableKind() const { return bindKind_; }
  void processEvent(int index, const FieldValue& value, double timestamp) override;
  void attached() override;
  int setBindIndex() const { return setBindIndex_; }
  int isBoundIndex() const { return isBoundIndex_; }

 protected:
  explicit BindableNode(const NodeType& t);
  BindableKind bindKind_;
  int setBindIndex_ = -1, isBoundIndex_ = -1;
};

}  // namespace pavonix

#include "pavonix/vrml/fields/bindable.h"

namespace pavonix {

class BackgroundNode final : public BackgroundFields {};
class FogNode final : public FogFields {};
class NavigationInfoNode final : public NavigationInfoFields {};
class ViewpointNode final : public ViewpointFields {};

}  // namespace pavonix
