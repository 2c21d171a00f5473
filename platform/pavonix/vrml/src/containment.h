// Which node types a node field of a built-in node takes (the node categories of
// tools/nodes.txt), for warnings about misplaced nodes.
#pragma once

#include <string_view>

#include "pavonix/vrml/node.h"

namespace pavonix::internal {

// The category name a field of the parent type expects ("child", "geometry", ...),
// or null when the field takes any node (or is no node field).
const char* ExpectedCategory(NodeKind parent, std::string_view field);
bool InCategory(NodeKind kind, std::string_view category);
// A phrase for messages: "a child node (grouping, sensor, light, ...)".
const char* DescribeCategory(std::string_view category);

}  // namespace pavonix::internal
