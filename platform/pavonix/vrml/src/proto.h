// Prototype types and name scopes (internal to the engine).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pavonix/vrml/node.h"
#include "pavonix/vrml/nodes.h"

namespace pavonix::internal {

// A stretch of source text that is read again for every instance (a PROTO body, or
// a default value holding nodes).
struct SourceRange {
  std::shared_ptr<const std::string> text;  // keeps the file's text alive
  const char* begin = nullptr;
  const char* end = nullptr;
  int line = 1;
  const char* lineStart = nullptr;
  explicit operator bool() const { return begin != nullptr; }
};

class ProtoType;

// A name scope: one file's top level, a PROTO body, or a prototype field's default.
// DEF names are not inherited; PROTO names are, up to those defined before the
// nested scope began.
struct Scope {
  const Scope* parent = nullptr;
  std::size_t parentVisible = 0;
  std::vector<std::pair<std::string, const NodeType*>> protos;
  std::unordered_map<std::string, NodePtr> defs;

  const NodeType* findProto(std::string_view name) const {
    std::size_t limit = protos.size();
    for (const Scope* s = this; s; limit = s->parentVisible, s = s->parent)
      for (std::size_t i = std::min(limit, s->protos.size()); i-- > 0;)
        if (s->protos[i].first == name) return s->protos[i].second;
    return nullptr;
  }
};

struct ExternFetch;

class ProtoType final : public NodeType {
 public:
  explicit ProtoType(std::string name) : NodeType(std::move(name), NodeKind::Proto) {}
  NodePtr create() const override { return std::make_shared<ProtoInstanceNode>(*this); }

  std::vector<FieldDecl>& mutableFields() { return fields_; }

  std::string url;        // the file the definition was read from
  SourceRange body;       // PROTO: the statements between { and }
  std::vector<SourceRange> nodeDefaults;  // per declaration: default text holding nodes
  const Scope* scope = nullptr;           // where the PROTO statement stands
  std::size_t visibleProtos = 0;          // PROTOs of that scope visible in the body

  // EXTERNPROTO
  bool external = false;
  std::vector<std::string> urls;
  std::string baseUrl;
  std::shared_ptr<ExternFetch> fetch;
  const ProtoType* definition = nullptr;  // the resolved PROTO
  bool failed = false;
  std::vector<std::weak_ptr<Node>> waiting;  // instances made before the definition came
  // EXTERNPROTOs whose definition is this one while it is still on the way itself (a
  // chain of EXTERNPROTOs): resolved again when this one resolves or fails.
  std::vector<ProtoType*> dependents;

  // The PROTO whose body instances use (itself, or the resolved external one).
  const ProtoType* implementation() const { return external ? definition : this; }
};

}  // namespace pavonix::internal

namespace pavonix {
using internal::ProtoType;
}
