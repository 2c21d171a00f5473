// Field values of every type: reading and writing VRML syntax.
#include <gtest/gtest.h>

#include <cmath>

#include "pavonix/vrml/field.h"
#include "pavonix/vrml/nodes.h"

namespace pavonix {
namespace {

// Takes field text through ParseFieldValue and ToVrml and back, then holds the built-in node types
// against the nodes they create, and ends with the matrices, rotations and level choices computed
// from node fields. The parsing tests are tables of cases, each read into a fresh FieldValue, so
// one case cannot lean on another. The node test walks the kinds as indexes from 0 and compares
// each declaration with the storage of a new node.
TEST(FieldValue, ReadsEveryTypeAndWritesItBack) {
  struct Case {
    FieldType type;
    const char* text;
    const char* written;  // ToVrml of the value read
  };
  // The written form is canonical: brackets even around one element, commas between elements,
  // decimal integers, and two hex digits per image component, so a one-component pixel 0x0 comes
  // back as 0x00. On reading, a comma counts as white space, which is why "1,2" is a valid SFVec2f
  // and a trailing comma adds no element.
  const Case cases[] = {
      {FieldType::SFBool, "TRUE", "TRUE"},
      {FieldType::SFColor, "1 0.5 0", "1 0.5 0"},
      {FieldType::SFFloat, "+.25", "0.25"},
      {FieldType::SFFloat, "-1e3", "-1000"},
      {FieldType::SFImage, "2 1 3 0xFF0000 0x00FF00", "2 1 3 0xFF0000 0x00FF00"},
      {FieldType::SFImage, "1 2 1 0xFF 0x0", "1 2 1 0xFF 0x00"},
      {FieldType::SFInt32, "0x7FFFFFFF", "2147483647"},
      {FieldType::SFInt32, "-42", "-42"},
      {FieldType::SFNode, "NULL", "NULL"},
      {FieldType::SFRotation, "0 1 0 3.14159", "0 1 0 3.14159"},
      {FieldType::SFString, "\"say \\\"hi\\\" \\\\ there\"", "\"say \\\"hi\\\" \\\\ there\""},
      {FieldType::SFTime, "1700000000.125", "1700000000.125"},
      {FieldType::SFVec2f, "1,2", "1 2"},
      {FieldType::SFVec3f, "1 2 3 # comment", "1 2 3"},
      {FieldType::MFColor, "[ 1 0 0, 0 1 0 ]", "[ 1 0 0, 0 1 0 ]"},
      {FieldType::MFFloat, "7", "[ 7 ]"},  // a single value without brackets
      {FieldType::MFInt32, "[ 1 2, -1, ]", "[ 1, 2, -1 ]"},
      {FieldType::MFNode, "[]", "[]"},
      {FieldType::MFRotation, "0 0 1 0", "[ 0 0 1 0 ]"},
      {FieldType::MFString, "[ \"a\" \"b c\" ]", "[ \"a\", \"b c\" ]"},
      {FieldType::MFTime, "[ ]", "[]"},
      {FieldType::MFVec2f, "[0 0,1 1]", "[ 0 0, 1 1 ]"},
      {FieldType::MFVec3f, "[ 1 2 3\n 4 5 6 ]", "[ 1 2 3, 4 5 6 ]"},
  };
  for (const Case& c : cases) {
    FieldValue v;
    std::string err;
    ASSERT_TRUE(ParseFieldValue(c.type, c.text, v, &err)) << c.text << ": " << err;
    EXPECT_EQ(TypeOf(v), c.type);
    EXPECT_EQ(ToVrml(v), c.written) << c.text;
    FieldValue again;
    // Reading the written text again shows that the writer's form is itself valid input and loses
    // nothing, which comparing strings alone would not.
    ASSERT_TRUE(ParseFieldValue(c.type, ToVrml(v), again, &err)) << ToVrml(v) << ": " << err;
    EXPECT_TRUE(v == again) << c.text;
  }
}

TEST(FieldValue, BadTextIsRefusedWithAReason) {
  struct Case {
    FieldType type;
    const char* text;
  };
  // 2147483648 is one past the largest SFInt32. The image "2 2 3" announces four pixels but one
  // follows, and "1 1 5" asks for more components than the four a pixel can have. "1 2 3 4" is a
  // complete colour with text left over, which is refused as well.
  const Case cases[] = {
      {FieldType::SFBool, "true"},         {FieldType::SFFloat, "1.0f"},
      {FieldType::SFInt32, "2147483648"},  {FieldType::SFInt32, "1.5"},
      {FieldType::SFVec3f, "1 2"},         {FieldType::SFString, "\"open"},
      {FieldType::SFImage, "2 2 3 0xFF"},  {FieldType::SFImage, "1 1 5 0"},
      {FieldType::MFFloat, "[ 1 2"},       {FieldType::MFInt32, "[ 1 x ]"},
      {FieldType::SFColor, "1 2 3 4"},     {FieldType::SFNode, "Group {}"},
  };
  for (const Case& c : cases) {
    FieldValue v;
    std::string err;
    EXPECT_FALSE(ParseFieldValue(c.type, c.text, v, &err)) << FieldTypeName(c.type) << " " << c.text;
    EXPECT_FALSE(err.empty()) << c.text;
  }
}

TEST(FieldValue, ImagePixelsKeepComponentOrder) {
  FieldValue v;
  // The highest byte of the number is the first component. The error pointer may be null when the
  // caller does not want the reason.
  ASSERT_TRUE(ParseFieldValue(FieldType::SFImage, "1 1 4 0x11223344", v, nullptr));
  const SFImage& img = std::get<SFImage>(v);
  EXPECT_EQ(img.pixels, (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
}

TEST(NodeTypes, All54WithConsistentInterfaces) {
  int count = 0;
  for (int k = 0; k < kBuiltinNodeTypeCount; ++k) {
    const NodeType& t = BuiltinNodeType(static_cast<NodeKind>(k));
    ++count;
    // Compares addresses: a lookup by name has to give the very object that the kind gives, not an
    // equal one.
    EXPECT_EQ(FindBuiltinNodeType(t.name()), &t);
    NodePtr n = t.create();
    ASSERT_TRUE(n) << t.name();
    EXPECT_EQ(n->kind(), t.kind());
    for (int i = 0; i < t.fieldCount(); ++i) {
      const FieldDecl& d = t.decl(i);
      // An eventIn has no storage, so its FieldRef is empty and there is no type or default to
      // compare.
      if (d.access == FieldAccess::EventIn) {
        EXPECT_FALSE(n->field(i)) << t.name() << "." << d.name;
        continue;
      }
      FieldRef r = n->field(i);
      ASSERT_TRUE(r) << t.name() << "." << d.name;
      EXPECT_EQ(r.type, d.type);
      if (d.hasValue()) {
        EXPECT_TRUE(FieldEquals(r, d.defaultValue)) << t.name() << "." << d.name;
      }
    }
  }
  EXPECT_EQ(count, 54);
  // Spot checks of defaults that differ from the type's zero value.
  NodePtr ni = BuiltinNodeType(NodeKind::NavigationInfo).create();
  EXPECT_EQ(*ni->get<MFString>("type"), (MFString{"WALK", "ANY"}));
  EXPECT_EQ(*ni->get<MFFloat>("avatarSize"), (MFFloat{0.25f, 1.6f, 0.75f}));
  NodePtr ex = BuiltinNodeType(NodeKind::Extrusion).create();
  EXPECT_EQ(ex->get<MFVec2f>("crossSection")->size(), 5u);
  EXPECT_EQ(*ex->get<MFRotation>("orientation"), (MFRotation{{0, 0, 1, 0}}));
  NodePtr vp = BuiltinNodeType(NodeKind::Viewpoint).create();
  EXPECT_EQ(*vp->get<SFVec3f>("position"), (SFVec3f{0, 0, 10}));
  EXPECT_FLOAT_EQ(*vp->get<SFFloat>("fieldOfView"), 0.785398f);
  NodePtr sw = BuiltinNodeType(NodeKind::Switch).create();
  EXPECT_EQ(*sw->get<SFInt32>("whichChoice"), -1);
  // The names an exposedField answers to.
  const NodeType& tr = BuiltinNodeType(NodeKind::Transform);
  EXPECT_EQ(tr.findEventIn("set_translation"), TransformNode::kTranslation);
  EXPECT_EQ(tr.findEventOut("translation_changed"), TransformNode::kTranslation);
  // bboxSize is a plain field, so neither its bare name nor the set_ form finds an eventIn.
  EXPECT_EQ(tr.findEventIn("bboxSize"), -1);
  EXPECT_EQ(tr.findEventIn("set_bboxSize"), -1);
}

TEST(Geometry, TransformBillboardAndLod) {
  TransformNode t;
  t.translation = {1, 2, 3};
  t.rotation = {0, 0, 1, static_cast<float>(M_PI / 2)};
  t.scale = {2, 2, 2};
  t.center = {1, 0, 0};
  // p -> T C R S -C p: (2,0,0) -> -C (1,0,0) -> S (2,0,0) -> R (0,2,0) -> C (1,2,0) -> T (2,4,3)
  Vec3 p = t.matrix().TransformPoint({2, 0, 0});
  EXPECT_NEAR(p.x, 2, 1e-5);
  EXPECT_NEAR(p.y, 4, 1e-5);
  EXPECT_NEAR(p.z, 3, 1e-5);
  // The inverse has to undo the scale and the centre too, taking (2,4,3) back to (2,0,0).
  Vec3 back = t.matrix().Inverse().TransformPoint(p);
  EXPECT_NEAR(back.x, 2, 1e-5);
  EXPECT_NEAR(back.y, 0, 1e-5);

  BillboardNode b;  // axis 0 1 0: turns about Y to face a viewer on +X
  // The viewer's height of 3 has no effect, since the node turns about Y alone: its Z axis ends up
  // on (1,0,0).
  SFRotation r = b.rotationFor({5, 3, 0}, {0, 1, 0});
  Vec3 z = Mat4::Rotate(r).TransformVector({0, 0, 1});
  EXPECT_NEAR(z.x, 1, 1e-5);
  EXPECT_NEAR(z.z, 0, 1e-5);
  b.axisOfRotation = {0, 0, 0};  // screen-aligned: Z to the viewer, Y along its up
  r = b.rotationFor({0, 0, -4}, {1, 0, 0});
  z = Mat4::Rotate(r).TransformVector({0, 0, 1});
  Vec3 y = Mat4::Rotate(r).TransformVector({0, 1, 0});
  EXPECT_NEAR(z.z, -1, 1e-5);
  EXPECT_NEAR(y.x, 1, 1e-5);

  LODNode lod;
  lod.level = {BuiltinNodeType(NodeKind::Group).create(), BuiltinNodeType(NodeKind::Box).create(),
               BuiltinNodeType(NodeKind::Sphere).create()};
  lod.range = {10, 20};
  lod.center = {0, 0, 5};
  // Distance is measured from the centre (0,0,5). 14.9 lies 9.9 away, below the first range; 15
  // lies exactly 10 away, and a distance equal to a range already belongs to the next level; 100
  // lies 95 away, past both ranges.
  EXPECT_EQ(lod.levelFor({0, 0, 14.9f}), 0);
  EXPECT_EQ(lod.levelFor({0, 0, 15}), 1);
  EXPECT_EQ(lod.levelFor({0, 0, 100}), 2);
  lod.level.pop_back();  // fewer levels than ranges: the last one stands
  EXPECT_EQ(lod.levelFor({0, 0, 100}), 1);
  EXPECT_EQ(lod.activeLevel, 1);
}

}  // namespace
}  // namespace pavonix
