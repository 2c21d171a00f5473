// Which nodes a node field takes, from the categories of the node table
// (tools/nodes.txt).
#include "containment.h"

#include "node_internal.h"

namespace pavonix::internal {

const char* ExpectedCategory(NodeKind parent, std::string_view field) {
  int c = FieldCategory(parent, field);
  return c < 0 ? nullptr : NodeCategories()[static_cast<std::size_t>(c)].name;
}

bool InCategory(NodeKind kind, std::string_view category) {
  std::span<const NodeCategory> all = NodeCategories();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i].name == category) return (CategoriesOf(kind) >> i) & 1u;
  return true;  // no category: any node
}

const char* DescribeCategory(std::string_view category) {
  for (const NodeCategory& c : NodeCategories())
    if (c.name == category) return c.description;
  return "a node";
}

}  // namespace pavonix::internal
