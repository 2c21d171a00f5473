// Instances of PROTO and EXTERNPROTO types.
#pragma once

#include <vector>

#include "pavonix/vrml/node.h"

namespace pavonix {

// An instance of a PROTO or EXTERNPROTO. Its interface values live in the instance;
// the body is instantiated from the definition (at once for PROTO, when the
// definition arrives for EXTERNPROTO). Events to its eventIns reach the body nodes
// the IS statements name, and the body's IS'd eventOuts leave through the instance.
class ProtoInstanceNode final : public Node {
 public:
  static constexpr NodeKind kKind = NodeKind::Proto;
  // type is a PROTO or EXTERNPROTO type (NodeKind::Proto).
  explicit ProtoInstanceNode(const NodeType& type);
  ~ProtoInstanceNode() override;

  Node* primary() override;
  // The body's root nodes (the first one stands for the instance); empty until the
  // definition is available.
  const MFNode& body() const { return body_; }
  bool instantiated() const { return instantiated_; }

  void processEvent(int index, const FieldValue& value, double timestamp) override;

  // --- for the parser and the world ---------------------------------------------------
  struct IsBinding {
    int protoField;   // declaration in the instance's interface
    Node* inner;      // body node
    int innerField;   // declaration in the body node
  };
  void setBody(MFNode body, std::vector<IsBinding> bindings);
  const std::vector<IsBinding>& isBindings() const { return bindings_; }
  // Which interface fields were given a value in the instance statement.
  std::vector<bool> explicitlySet;
  // Internal route code: an event an IS'd body eventOut sends out through the instance.
  static constexpr int kForwardOut = 1 << 30;

 private:
  MFNode body_;
  std::vector<IsBinding> bindings_;
  bool instantiated_ = false;
};

}  // namespace pavonix
