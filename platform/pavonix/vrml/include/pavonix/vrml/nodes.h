// The built-in node types as C++ classes with typed members (nodes_gen.h), their
// shared base classes and prototype instances.
#pragma once

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pavonix/vrml/field.h"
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

// Nodes whose state depends on time (TimeSensor, AudioClip, MovieTexture): the world
// calls tick() at every advanceTo before running the cascade.
class TimeDependentNode : public Node {
 public:
  virtual void tick(double now) = 0;
  void attached() override;

 protected:
  using Node::Node;
};

// The six interpolators: key, and set_fraction (declaration 0).
class InterpolatorNode : public Node {
 public:
  MFFloat key;

 protected:
  using Node::Node;
  // Finds the key interval for fraction f: i and t with value = v[i] + t (v[i+1]-v[i]).
  // With f at or outside the ends, i is the end key and t is 0. False with no keys.
  bool locate(float f, std::size_t valueCount, std::size_t& i, float& t) const;
};

}  // namespace pavonix

#include "pavonix/vrml/nodes_gen.h"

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

// Children of a grouping node (and an Inline's loaded roots); null for other nodes.
const MFNode* ChildrenOf(Node* n);

}  // namespace pavonix
