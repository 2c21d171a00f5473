// Nodes and node types.
//
// A NodeType is an interface: an ordered list of declarations (field, exposedField,
// eventIn, eventOut), each with a type and, for fields and exposedFields, a default.
// Every built-in node type is a concrete C++ class with typed members (nodes.h); the
// generic by-name access below serves routes, scripts and prototypes. Instances of
// PROTO and EXTERNPROTO types are ProtoInstanceNode objects (nodes.h), whose
// primary() is the first node of their body: a renderer walks primary() nodes.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pavonix/vrml/field.h"
#include "pavonix/vrml/node_kinds.h"

namespace pavonix {

class World;
class Node;

enum class FieldAccess : std::uint8_t { Field, ExposedField, EventIn, EventOut };

// "field", "exposedField", "eventIn", "eventOut"
const char* FieldAccessName(FieldAccess a);

// NodeKind: the built-in node types in name order, then Proto (generated from
// tools/nodes.txt with the types).

// Returns the address of a declaration's typed storage inside a node.
using MemberAccessor = void* (*)(Node&);

struct FieldDecl {
  std::string name;
  FieldAccess access = FieldAccess::Field;
  FieldType type = FieldType::Invalid;
  FieldValue defaultValue;           // fields and exposedFields
  MemberAccessor member = nullptr;   // typed member of a built-in node; null: generic slot

  bool receives() const { return access == FieldAccess::EventIn || access == FieldAccess::ExposedField; }
  bool sends() const { return access == FieldAccess::EventOut || access == FieldAccess::ExposedField; }
  bool hasValue() const { return access == FieldAccess::Field || access == FieldAccess::ExposedField; }
};

class NodeType {
 public:
  using Factory = NodePtr (*)(const NodeType&);

  NodeType(std::string name, NodeKind kind, Factory factory = nullptr);
  virtual ~NodeType();
  NodeType(const NodeType&) = default;

  const std::string& name() const { return name_; }
  NodeKind kind() const { return kind_; }
  bool isBuiltin() const { return kind_ != NodeKind::Proto; }

  const std::vector<FieldDecl>& fields() const { return fields_; }
  int fieldCount() const { return static_cast<int>(fields_.size()); }
  const FieldDecl& decl(int index) const { return fields_[static_cast<std::size_t>(index)]; }

  // Index of the declaration with exactly this name, or -1.
  int find(std::string_view name) const;
  // An eventIn by name: an eventIn, or an exposedField named "x" or "set_x"; -1 if none.
  int findEventIn(std::string_view name) const;
  // An eventOut by name: an eventOut, or an exposedField named "x" or "x_changed"; -1 if none.
  int findEventOut(std::string_view name) const;
  // A field or exposedField (what a node statement may give a value); -1 if none.
  int findField(std::string_view name) const;

  // Appends a declaration and returns its index. Fails (-1) when the name, or the
  // set_/_changed names an exposedField implies, collide with an existing one;
  // *conflict then names the declaration it clashes with.
  int add(FieldDecl d, std::string* conflict = nullptr);

  // A new node of this type with every field at its default.
  virtual NodePtr create() const;

 protected:
  std::string name_;
  NodeKind kind_;
  Factory factory_;
  std::vector<FieldDecl> fields_;
};

// The built-in type with this name (case-sensitive), or null.
const NodeType* FindBuiltinNodeType(std::string_view name);
const NodeType& BuiltinNodeType(NodeKind kind);

class Node : public std::enable_shared_from_this<Node> {
 public:
  explicit Node(const NodeType& type);
  virtual ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const NodeType& nodeType() const { return *type_; }
  NodeKind kind() const { return type_->kind(); }
  const std::string& typeName() const { return type_->name(); }

  // The DEF name, empty when none.
  const std::string& name() const { return name_; }
  void setName(std::string n) { name_ = std::move(n); }

  // The world the node lives in (null before it is adopted by one).
  World* world() const { return world_; }

  // Bumped on every change of any of the node's fields (through events, setField or
  // touch()); a renderer rebuilds what it derived from the node when this changes.
  std::uint64_t revision() const { return revision_; }
  void touch() { ++revision_; }

  // Typed storage of a declaration (fields, exposedFields, and eventOuts, which keep
  // the last value sent); an empty FieldRef for pure eventIns.
  FieldRef field(int index);
  FieldRef field(std::string_view name);
  // Typed pointer to a field by name; null when absent or of another type.
  template <class T> T* get(std::string_view name) {
    FieldRef r = field(name);
    return (r && r.type == FieldTypeOf<T>::value) ? static_cast<T*>(r.ptr) : nullptr;
  }
  FieldValue getField(int index);
  // Assigns a field without sending events (but bumps the revision); false when the
  // index has no storage or the type differs.
  bool setField(int index, const FieldValue& v);

  // The node that stands for this one in the scene graph: itself for built-in nodes,
  // the (resolved) first node of the body for prototype instances; null for a
  // prototype instance whose definition is not (yet) available.
  virtual Node* primary() { return this; }

  // Where the node was defined.
  const std::string& sourceUrl() const { return url_; }
  int sourceLine() const { return line_; }
  int sourceColumn() const { return column_; }
  void setSource(std::string url, int line, int column);

  // --- events -----------------------------------------------------------------------
  struct RouteTarget {
    int fromField;  // eventOut (or exposedField) index in this node
    Node* to;
    int toField;    // eventIn (or exposedField) index in the target, or an internal code
  };
  const std::vector<RouteTarget>& routes() const { return routes_; }
  // Adds an unchecked route (World::addRoute checks names and types); a duplicate
  // is ignored. removeRoute returns whether it was there.
  void addRoute(int fromField, Node* to, int toField);
  bool removeRoute(int fromField, Node* to, int toField);

  // Sends an eventOut (or exposedField's _changed) at the world's current time: stores
  // the value, and unless this eventOut already sent in the running cascade (a loop:
  // one event per eventOut per timestamp), queues it to every route. Returns false
  // when it was suppressed.
  bool emit(int index, const FieldValue& value);

  // Receives an event on eventIn/exposedField `index`. The default stores an
  // exposedField and re-sends it as its _changed event; nodes override this for the
  // eventIns with behaviour.
  virtual void processEvent(int index, const FieldValue& value, double timestamp);

  // Called when the node joins a world (registers time-dependent and bindable nodes).
  virtual void attached() {}

  // Initial work once the world starts running (first advanceTo), at that time.
  virtual void initialize(double /*timestamp*/) {}

 protected:
  // Copies every declaration's default into its storage (called by constructors).
  void initDefaults();
  // Generic storage for declarations without a typed member.
  std::vector<FieldValue> values_;
  // For nodes with an interface of their own (scripts): switch to a new type, or
  // resize per-declaration state after declarations were added to it.
  void setNodeType(const NodeType* t) { type_ = t; declarationsChanged(); }
  void declarationsChanged();

 private:
  friend class World;
  const NodeType* type_;
  World* world_ = nullptr;
  std::string name_;
  std::string url_;
  int line_ = 0, column_ = 0;
  std::uint64_t revision_ = 0;
  std::vector<RouteTarget> routes_;
  // Which eventOuts sent in cascade sentCascade_ (declarations 0-63), and for
  // declarations from 64 on the cascade of their last event.
  std::uint64_t sentCascade_ = 0;
  std::uint64_t sentMask_ = 0;
  std::vector<std::uint64_t> lastSent_;
};

// A whole file (header and root nodes) in VRML syntax. Routes and PROTO
// definitions are not written; prototype instances are written as instances.
std::string WriteVrmlFile(const MFNode& roots);

// The node a field value stands for, resolved through prototype instances, as T
// (null when empty, unresolved or of another kind).
template <class T> T* As(Node* n) {
  if (!n) return nullptr;
  Node* p = n->primary();
  return (p && p->kind() == T::kKind) ? static_cast<T*>(p) : nullptr;
}
template <class T> T* As(const NodePtr& n) { return As<T>(n.get()); }

}  // namespace pavonix
