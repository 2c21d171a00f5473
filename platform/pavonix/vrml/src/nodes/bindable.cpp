// Bindable nodes: set_bind goes to the world's stack of the node's kind.
#include "pavonix/vrml/nodes/bindable.h"

#include "pavonix/vrml/world.h"

namespace pavonix {

namespace {
// Registers bindable nodes with their world and turns set_bind events into bind calls there, while
// other events take the base class's path.
BindableKind KindOf(NodeKind k) {
  switch (k) {
    case NodeKind::Viewpoint: return BindableKind::Viewpoint;
    case NodeKind::NavigationInfo: return BindableKind::NavigationInfo;
    case NodeKind::Background: return BindableKind::Background;
    // Fog arrives here too, so a new bindable kind needs its own case or it would share Fog's.
    default: return BindableKind::Fog;
  }
}
}  // namespace

BindableNode::BindableNode(const NodeType& t)
    : Node(t), bindKind_(KindOf(t.kind())), setBindIndex_(t.find("set_bind")),
      isBoundIndex_(t.find("isBound")) {}

void BindableNode::attached() {
  if (world()) world()->registerBindable(this);
}

void BindableNode::processEvent(int index, const FieldValue& value, double timestamp) {
  if (index == setBindIndex_) {
    // A value that is not a bool, or a node without a world, drops the event.
    if (const bool* b = std::get_if<bool>(&value); b && world()) world()->bind(this, *b, timestamp);
    return;
  }
  Node::processEvent(index, value, timestamp);
}

}  // namespace pavonix
