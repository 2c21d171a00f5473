// Helpers shared by the engine's sources (not part of the public interface).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "pavonix/vrml/node.h"

namespace pavonix::internal {

// Adds a built-in declaration whose default is given as VRML text.
void Declare(NodeType& t, const char* name, FieldAccess access, FieldType type,
             std::string_view defaultText, MemberAccessor member);

// The built-in types in NodeKind order (generated with them).
const NodeType* const* BuiltinTypeTable();

// The node categories of the table (what a node field takes), in its order.
struct NodeCategory {
  const char* name;         // "child", "geometry", ...
  const char* description;  // for messages: "it takes <description>"
};
std::span<const NodeCategory> NodeCategories();
// Bit i set: the built-in type belongs to NodeCategories()[i]; 0 for Proto.
std::uint32_t CategoriesOf(NodeKind kind);
// Which of NodeCategories() a node field of a built-in type takes; -1: any node (or
// no such field).
int FieldCategory(NodeKind kind, std::string_view field);

}  // namespace pavonix::internal
