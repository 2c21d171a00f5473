// Prototype instances: the body stands for the instance; IS connects the two.
#include "pavonix/vrml/nodes/prototype.h"

#include "pavonix/vrml/world.h"

namespace pavonix {

ProtoInstanceNode::ProtoInstanceNode(const NodeType& type) : Node(type) {
  explicitlySet.assign(static_cast<std::size_t>(type.fieldCount()), false);
}

ProtoInstanceNode::~ProtoInstanceNode() = default;

Node* ProtoInstanceNode::primary() {
  // Nested instances resolve to their own first node; the depth is bounded by the
  // instantiation limit, so this terminates.
  Node* n = this;
  for (int guard = 0; guard < 1024 && n && n->kind() == NodeKind::Proto; ++guard) {
    auto* p = static_cast<ProtoInstanceNode*>(n);
    n = p->body_.empty() ? nullptr : p->body_.front().get();
  }
  return n && n->kind() == NodeKind::Proto ? nullptr : n;
}

void ProtoInstanceNode::setBody(MFNode body, std::vector<IsBinding> bindings) {
  body_ = std::move(body);
  bindings_ = std::move(bindings);
  instantiated_ = true;
  touch();
}

void ProtoInstanceNode::processEvent(int index, const FieldValue& value, double timestamp) {
  (void)timestamp;
  World* w = world();
  if (index & kForwardOut) {
    // An IS'd body eventOut leaving through the instance.
    int out = index & ~kForwardOut;
    if (out < 0 || out >= nodeType().fieldCount()) return;
    if (nodeType().decl(out).access == FieldAccess::ExposedField) setField(out, value);
    emit(out, value);
    return;
  }
  if (index < 0 || index >= nodeType().fieldCount()) return;
  const FieldDecl& d = nodeType().decl(index);
  if (!d.receives()) return;
  if (d.access == FieldAccess::ExposedField) setField(index, value);
  bool forwarded = false;
  for (const IsBinding& b : bindings_)
    if (b.protoField == index && w) {
      w->queueEvent(b.inner, b.innerField, value);
      forwarded = true;
    }
  // An exposedField no body node takes events for still reports its change.
  if (!forwarded && d.access == FieldAccess::ExposedField) emit(index, value);
}

}  // namespace pavonix
