// The mapping from geometry nodes to the builders' input.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pavonix/render/meshinput.h"
#include "pavonix/vrml/nodes.h"

namespace pavonix {
namespace {

template <class T> std::shared_ptr<T> Make(NodeKind kind) {
  return std::static_pointer_cast<T>(BuiltinNodeType(kind).create());
}

TEST(MeshInput, MapsEachGeometryNodeAndSaysWhatItSkips) {
  // A coloured quad as a face set, a line and a point set on the same points.
  auto coord = Make<CoordinateNode>(NodeKind::Coordinate);
  coord->point = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  auto color = Make<ColorNode>(NodeKind::Color);
  color->color = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  auto ifs = Make<IndexedFaceSetNode>(NodeKind::IndexedFaceSet);
  ifs->coord = coord;
  ifs->color = color;
  ifs->coordIndex = {0, 1, 2, 3, -1};
  auto lines = Make<IndexedLineSetNode>(NodeKind::IndexedLineSet);
  lines->coord = coord;
  lines->color = color;
  lines->coordIndex = {0, 1, 2, -1};
  auto points = Make<PointSetNode>(NodeKind::PointSet);
  points->coord = coord;
  auto noCoord = Make<IndexedFaceSetNode>(NodeKind::IndexedFaceSet);
  noCoord->coordIndex = {0, 1, 2, -1};
  auto flatBox = Make<BoxNode>(NodeKind::Box);
  flatBox->size = {1, 0, 1};
  auto sphere = Make<SphereNode>(NodeKind::Sphere);
  auto badSphere = Make<SphereNode>(NodeKind::Sphere);
  badSphere->radius = -1;
  auto grid = Make<ElevationGridNode>(NodeKind::ElevationGrid);
  grid->xDimension = 2;
  grid->zDimension = 2;
  grid->height = {0, 0, 0, 0};
  auto extrusion = Make<ExtrusionNode>(NodeKind::Extrusion);

  const struct {
    const char* what;
    Node* node;
    Primitive primitive;
    bool empty;
    const char* message;  // the first diagnostic, or null for none
  } cases[] = {
      {"face set", ifs.get(), Primitive::Triangles, false, nullptr},
      {"line set", lines.get(), Primitive::Lines, false, nullptr},
      {"point set", points.get(), Primitive::Points, false, nullptr},
      {"face set without coordinates", noCoord.get(), Primitive::Triangles, true, nullptr},
      {"flat box", flatBox.get(), Primitive::Triangles, true, "Box: size must be positive; skipped"},
      {"sphere", sphere.get(), Primitive::Triangles, false, nullptr},
      {"negative sphere", badSphere.get(), Primitive::Triangles, true, "Sphere: radius must be positive; skipped"},
      {"elevation grid", grid.get(), Primitive::Triangles, false, nullptr},
      {"default extrusion", extrusion.get(), Primitive::Triangles, false, nullptr},
  };
  MeshInputBuilder builder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> messages;
    MeshData m;
    ASSERT_TRUE(builder.Build(c.node, [&](const std::string& t) { messages.push_back(t); }, &m));
    EXPECT_EQ(m.Empty(), c.empty);
    if (!c.empty) {
      EXPECT_EQ(m.primitive, c.primitive);
    }
    if (c.message) {
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ(messages.front(), c.message);
    } else if (!c.empty) {
      EXPECT_TRUE(messages.empty()) << messages.front();
    }
    // Without a sink the same problems are passed over quietly.
    MeshData quiet;
    EXPECT_TRUE(builder.Build(c.node, Diagnostics{}, &quiet));
    EXPECT_EQ(quiet.indices, m.indices);
  }
}

TEST(MeshInput, ColoursOnlyWhenAskedAndNothingForOtherNodes) {
  auto coord = Make<CoordinateNode>(NodeKind::Coordinate);
  coord->point = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  auto color = Make<ColorNode>(NodeKind::Color);
  color->color = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  auto ifs = Make<IndexedFaceSetNode>(NodeKind::IndexedFaceSet);
  ifs->coord = coord;
  ifs->color = color;
  ifs->coordIndex = {0, 1, 2, -1};
  MeshInputBuilder builder;
  MeshData coloured, plain;
  ASSERT_TRUE(builder.Build(ifs.get(), Diagnostics{}, &coloured));
  ASSERT_TRUE(builder.Build(ifs.get(), Diagnostics{}, &plain, {.colors = false}));
  EXPECT_FALSE(coloured.colors.empty());
  EXPECT_TRUE(plain.colors.empty());
  EXPECT_EQ(plain.indices.size(), coloured.indices.size());

  // Text needs fonts and grouping nodes are no geometry: the caller's, untouched.
  auto text = Make<TextNode>(NodeKind::Text);
  auto group = Make<GroupNode>(NodeKind::Group);
  for (Node* n : {static_cast<Node*>(text.get()), static_cast<Node*>(group.get()), static_cast<Node*>(nullptr)}) {
    MeshData kept = coloured;
    EXPECT_FALSE(builder.Build(n, Diagnostics{}, &kept));
    EXPECT_EQ(kept.indices, coloured.indices);
  }
}

}  // namespace
}  // namespace pavonix
