// Helpers shared by the engine's sources (not part of the public interface).
#pragma once

#include <string_view>

#include "pavonix/vrml/node.h"

namespace pavonix::internal {

// Adds a built-in declaration whose default is given as VRML text.
void Declare(NodeType& t, const char* name, FieldAccess access, FieldType type,
             std::string_view defaultText, MemberAccessor member);

// The built-in types in NodeKind order (generated with them).
const NodeType* const* BuiltinTypeTable();

}  // namespace pavonix::internal
