// Reading worlds: statements, DEF/USE, errors that do not stop a load, positions,
// compressed input and hostile input.
#include <zlib.h>

#include "test_util.h"

namespace pavonix {
namespace {

using test::TestWorld;
using test::Vrml;

// Compresses a string in memory into a complete gzip stream, in a single deflate call.
std::string Gzip(const std::string& s) {
  // Zeroing the struct leaves the allocator pointers null, which tells zlib to use its own; they
  // must be set before deflateInit2.
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound must follow the init, because the bound depends on the stream's settings. With
  // that much room, one call with Z_FINISH can write the whole output.
  std::string out(deflateBound(&zs, s.size()) + 32, '\0');
  // The cast only satisfies the type of next_in; deflate does not write to its input.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  zs.avail_in = static_cast<uInt>(s.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  // Cuts off the unused tail, which would otherwise follow the gzip data as zero bytes.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(Parser, ReadsNodesFieldsAndDefUse) {
  TestWorld tw(
      "# a comment\n"
      "DEF T Transform { translation 1 2 3 children [\n"
      "  DEF S Shape { geometry IndexedFaceSet { coord DEF C Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] }\n"
      "                                         coordIndex [ 0 1 2 -1 ] } }\n"
      "  Shape { geometry IndexedLineSet { coord USE C coordIndex 0 } }\n"
      "  USE S\n"
      "] }\n"
      "WorldInfo { title \"T\\\"itle\" info [ \"a\" ] }\n");
  ASSERT_EQ(test::Errors(tw.world), 0u) << test::Messages(tw.world);
  // The Transform and the WorldInfo; the nodes inside the Transform are not roots.
  ASSERT_EQ(tw.world.rootNodes().size(), 2u);
  auto* t = tw.node<TransformNode>("T");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->translation, (SFVec3f{1, 2, 3}));
  ASSERT_EQ(t->children.size(), 3u);
  EXPECT_EQ(t->children[0], t->children[2]);  // USE shares the node
  auto* ifs = As<IndexedFaceSetNode>(As<ShapeNode>(t->children[0])->geometry);
  auto* ils = As<IndexedLineSetNode>(As<ShapeNode>(t->children[1])->geometry);
  ASSERT_TRUE(ifs && ils);
  // A DEF deep inside one Shape is visible to a USE in the next, and both fields point to the same
  // node rather than to a copy.
  EXPECT_EQ(ifs->coord, ils->coord);
  EXPECT_EQ(ifs->coordIndex, (MFInt32{0, 1, 2, -1}));
  EXPECT_EQ(As<CoordinateNode>(ifs->coord)->point.size(), 3u);
  // A field of many values accepts a single one without brackets.
  EXPECT_EQ(ils->coordIndex, (MFInt32{0}));
  ASSERT_TRUE(tw.world.worldInfo());
  EXPECT_EQ(tw.world.worldInfo()->title, "T\"itle");
}

// Loads a world, writes it out, loads that text and writes it again. The two texts must be equal.
TEST(Parser, WrittenWorldsReadBackTheSame) {
  TestWorld tw(
      "DEF T Transform { translation 1 2 3 children [\n"
      "  DEF S Shape { appearance Appearance { material Material { diffuseColor 0 0 1 } }\n"
      "                geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] }\n"
      "                                          coordIndex [ 0 1 2 -1 ] solid FALSE } }\n"
      "  USE S\n"
      "  Switch { whichChoice 0 choice Group {} }\n"
      "] }\n"
      "DEF Sc Script { field SFNode self USE Sc eventIn SFFloat f url \"x.js\" }\n");
  ASSERT_EQ(test::Errors(tw.world), 0u) << test::Messages(tw.world);
  std::string text = WriteVrmlFile(tw.world.rootNodes());
  TestWorld back;
  back.world.loadString(text, "file:///test/back.wrl");
  ASSERT_EQ(test::Errors(back.world), 0u) << test::Messages(back.world) << text;
  // Equal texts alone do not prove that nothing was lost, as both writes could drop the same
  // thing, so the nodes are examined below as well.
  EXPECT_EQ(WriteVrmlFile(back.world.rootNodes()), text);
  auto* t = back.node<TransformNode>("T");
  ASSERT_TRUE(t && t->children.size() == 3);
  // USE must come back as one shared node, not as two equal ones.
  EXPECT_EQ(t->children[0], t->children[1]);
  auto* ifs = As<IndexedFaceSetNode>(As<ShapeNode>(t->children[0])->geometry);
  ASSERT_TRUE(ifs);
  EXPECT_FALSE(ifs->solid);
  EXPECT_EQ(ifs->coordIndex, (MFInt32{0, 1, 2, -1}));
  auto* sc = back.node<ScriptNode>("Sc");
  ASSERT_TRUE(sc);
  // The field refers to the Script that contains it, so the name Sc has to be known while the node
  // is still being read.
  EXPECT_EQ(sc->getField(sc->nodeType().find("self")), FieldValue(SFNode(sc->shared_from_this())));
  // An eventIn has no value to write, yet its declaration has to survive the round trip.
  EXPECT_EQ(sc->nodeType().decl(sc->nodeType().find("f")).access, FieldAccess::EventIn);
}

TEST(Parser, ErrorsAreReportedWithPositionAndTheRestLoads) {
  TestWorld tw(
      "Group { children [\n"                      // line 2
      "  Frobnicator { size 3 }\n"                // 3: unknown node type
      "  Transform { translation 1 two 3 }\n"     // 4: bad value
      "  Transform { wobble 2 3 scale 2 2 2 }\n"  // 5: unknown field, value skipped
      "  Shape { geometry Box { size 1 2 3 } }\n"
      "] }\n"
      "USE Nobody\n"                              // 8
      "ROUTE A.b TO C.d\n"                        // 9
      "Shape { geometry DEF Last Sphere { radius 4 } }\n",
      "file:///x/errors.wrl");
  std::vector<std::pair<int, int>> where;
  for (const ConsoleMessage& m : tw.world.console().messages()) {
    EXPECT_EQ(m.severity, Severity::Error) << m.text;
    EXPECT_EQ(m.url, "file:///x/errors.wrl");
    where.emplace_back(m.line, m.column);
  }
  // Each faulty line gives exactly one error, so the parser finds its place again without
  // reporting the same fault twice. The asserted count also guards the indexing below.
  ASSERT_EQ(where.size(), 5u) << test::Messages(tw.world);
  EXPECT_EQ(where[0], std::make_pair(3, 3));
  EXPECT_EQ(where[1].first, 4);
  // Column 15 is where the name wobble starts: two blanks, the nine letters of Transform, then a
  // blank, the brace and a blank make 14.
  EXPECT_EQ(where[2], std::make_pair(5, 15));
  EXPECT_EQ(where[3].first, 8);
  EXPECT_EQ(where[4].first, 9);
  auto* g = As<GroupNode>(tw.world.rootNodes().at(0));
  ASSERT_TRUE(g);
  // The unknown node is dropped, while the Transform with a bad value stays, so the three children
  // are two Transforms and the Shape.
  ASSERT_EQ(g->children.size(), 3u);
  // Shows that the parser skipped exactly the two numbers after wobble, since scale is read
  // correctly right after them.
  EXPECT_EQ(As<TransformNode>(g->children[1])->scale, (SFVec3f{2, 2, 2}));
  EXPECT_EQ(As<BoxNode>(As<ShapeNode>(g->children[2])->geometry)->size, (SFVec3f{1, 2, 3}));
  EXPECT_FLOAT_EQ(tw.node<SphereNode>("Last")->radius, 4);
}

TEST(Parser, MisplacedNodesAndBadIndicesAreWarnedAbout) {
  TestWorld tw(
      "Material {}\n"                                                     // 2: not a child node
      "Transform { children [ Coordinate {} Shape { geometry Box {} } ] }\n"  // 3
      "Shape { appearance Material {} geometry IndexedFaceSet {\n"      // 4
      "  coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] }\n"
      "  coordIndex [ 0 1 2 -1 0 2 3 -1 ]\n"                            // point 3 does not exist
      "  normal Normal { vector [ 0 0 1 ] } normalIndex [ 0 -1 ] } }\n"  // shorter than coordIndex
      "PROTO Holder [ field SFNode m NULL ] { Shape { appearance Appearance { material IS m } } }\n"
      "Holder { m Box {} }\n"                                            // 9: through IS
      "Shape { geometry PointSet { coord Coordinate { point [ 0 0 0, 1 1 1 ] } color Color { color [ 1 0 0 ] } } }\n");
  // These worlds are well formed, so the findings are warnings and must not count as errors.
  EXPECT_EQ(test::Errors(tw.world), 0u) << test::Messages(tw.world);
  std::string m = test::Messages(tw.world);
  // Points are numbered from 0, so with 3 points the highest valid index is 2. The 8 entries of
  // coordIndex include its two -1 end marks. For the Holder the position is that of the Box, where
  // the value is given, not of the IS inside the PROTO.
  for (const char* want : {":2:1: warning: Material is not allowed at the top of a file",
                           ":3:24: warning: Coordinate is not allowed in the children field of Transform",
                           ":4:20: warning: Material is not allowed in the appearance field of Shape",
                           "coordIndex refers to point 3, but there are 3",
                           "normalIndex has 2 entries, fewer than the 8 of coordIndex",
                           ":9:12: warning: Box is not allowed in the material field of Appearance",
                           "PointSet has 1 colours for 2 points"})
    EXPECT_NE(m.find(want), std::string::npos) << want << "\n" << m;
  // The exact count makes sure that no further warnings appear beside the expected ones.
  EXPECT_EQ(tw.world.console().count(Severity::Warning), 7u) << m;
  // The nodes are kept: the renderer decides what to skip.
  EXPECT_EQ(tw.world.rootNodes().size(), 5u);
}

TEST(Parser, HeaderIsChecked) {
  // An older version, a missing header and empty input must each fail the load with a single
  // error.
  for (const char* text : {"#VRML V1.0 ascii\nSeparator {}", "Group {}", ""}) {
    // A fresh world for each text, so that the count of errors starts at zero.
    World w;
    EXPECT_FALSE(w.loadString(text));
    EXPECT_EQ(w.console().count(Severity::Error), 1u) << text;
    EXPECT_EQ(w.loadState(), World::LoadState::Failed);
  }
}

TEST(Parser, GzipIsRecognisedByContent) {
  test::TempDir dir;
  std::string world = Vrml("DEF B Box { size 4 4 4 }");
  std::string path = dir.write("compressed.wrl", Gzip(world));  // .wrl, but gzip
  TestWorld tw;
  tw.world.loadUrl(path);
  tw.pump();
  ASSERT_EQ(test::Errors(tw.world), 0u) << test::Messages(tw.world);
  ASSERT_TRUE(tw.node<BoxNode>("B"));
  EXPECT_FLOAT_EQ(tw.node<BoxNode>("B")->size.x, 4);
}

TEST(Parser, TruncatedGzipGivesAMessageAndKeepsWhatArrived) {
  std::string world = Vrml("DEF A Box {}\n");
  // Enough nodes that half of the compressed stream still unpacks to many complete ones.
  for (int i = 0; i < 2000; ++i) world += "Transform { translation " + std::to_string(i) + " 0 0 }\n";
  std::string gz = Gzip(world);
  // Cuts the stream in the middle of its data, so the trailer is gone too.
  gz.resize(gz.size() / 2);
  World w;
  w.loadBuffer(gz.data(), gz.size(), "cut.wrz");
  EXPECT_GE(w.console().count(Severity::Error), 1u);
  EXPECT_NE(test::Messages(w).find("truncated"), std::string::npos) << test::Messages(w);
  EXPECT_TRUE(w.findNode("A"));
  // The bound is loose because the number of nodes in the first half depends on how the data was
  // compressed.
  EXPECT_GT(w.rootNodes().size(), 10u);
}

TEST(Parser, DeepNestingStopsWithAMessage) {
  const int depth = 100000;
  // First comes before the nesting, so it must still be there after the parser gives up.
  std::string s = "#VRML V2.0 utf8\nDEF First Box {}\n";
  // A level takes 19 characters to open and 4 to close, 23 in all, so 32 for each avoids regrowing
  // the string.
  s.reserve(s.size() + depth * 32);
  for (int i = 0; i < depth; ++i) s += "Group { children [ ";
  for (int i = 0; i < depth; ++i) s += "] } ";
  World w;
  w.loadString(s);
  // A parser that calls itself for each level would run out of stack at this depth without a limit
  // of its own.
  EXPECT_GE(w.console().count(Severity::Error), 1u);
  EXPECT_NE(test::Messages(w).find("nesting deeper"), std::string::npos) << test::Messages(w).substr(0, 500);
  EXPECT_TRUE(w.findNode("First"));
  // Deeply nested brackets inside a value are no danger either.
  World w2;
  w2.loadString("#VRML V2.0 utf8\nCoordinate { point " + std::string(depth, '[') + " }\nBox {}");
  EXPECT_GE(w2.console().count(Severity::Error), 1u);
}

TEST(Parser, TenMillionElementField) {
  const std::size_t n = 10'000'000;
  std::string s = "#VRML V2.0 utf8\nDEF F IndexedFaceSet { coordIndex [ ";
  // Two characters for each element, a digit and a blank, so the text is about 20 MB.
  s.reserve(s.size() + n * 2 + 16);
  for (std::size_t i = 0; i < n; ++i) {
    s += static_cast<char>('0' + i % 10);
    s += ' ';
  }
  s += "] }";
  World w;
  ASSERT_TRUE(w.loadString(s));
  EXPECT_EQ(w.console().count(Severity::Error), 0u);
  auto* f = As<IndexedFaceSetNode>(w.findNode("F"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->coordIndex.size(), n);
  // The digits repeat from 0 to 9, and 9999999 % 10 is 9, so a lost or doubled element near the
  // end would show.
  EXPECT_EQ(f->coordIndex[n - 1], 9);
}

TEST(Parser, ScriptInterfaceIsKeptAndRoutesToItAreChecked) {
  TestWorld tw(
      "DEF TS TimeSensor {}\n"
      "DEF S Script {\n"
      "  url \"javascript: function f(v) {}\"\n"
      "  directOutput TRUE\n"
      "  field SFNode me USE S\n"
      "  field MFString names [ \"x\" ]\n"
      "  eventIn SFFloat f\n"
      "  eventOut SFVec3f v\n"
      "}\n"
      "DEF T Transform {}\n"
      "ROUTE TS.fraction_changed TO S.f\n"
      "ROUTE S.v TO T.set_translation\n"
      "ROUTE TS.isActive TO S.f\n"  // SFBool to SFFloat
      "ROUTE S.v TO S.f\n");        // SFVec3f to SFFloat
  // Only the last two routes fail, each because its two ends differ in type. The first two routes
  // join equal types and pass.
  EXPECT_EQ(test::Errors(tw.world), 2u) << test::Messages(tw.world);
  auto* s = tw.node<ScriptNode>("S");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->directOutput);
  EXPECT_FALSE(s->mustEvaluate);
  EXPECT_EQ(s->url, (MFString{"javascript: function f(v) {}"}));
  const NodeType& t = s->nodeType();
  // find gives an index, negative if the name is unknown, so the indices are checked before they
  // are used.
  int me = t.find("me"), f = t.find("f"), v = t.find("v");
  ASSERT_TRUE(me >= 0 && f >= 0 && v >= 0);
  EXPECT_EQ(t.decl(f).access, FieldAccess::EventIn);
  EXPECT_EQ(t.decl(v).type, FieldType::SFVec3f);
  EXPECT_EQ(s->getField(me), FieldValue(SFNode(s->shared_from_this())));
  EXPECT_EQ(*s->get<MFString>("names"), (MFString{"x"}));
  // The Script's own fields belong to a type made for that node. Were they added to the shared
  // type, every other Script would get them too.
  EXPECT_EQ(BuiltinNodeType(NodeKind::Script).fieldCount(), 3);  // the built-in type is untouched
}

}  // namespace
}  // namespace pavonix

namespace pavonix {
namespace {

TEST(CreateVrml, AStringIsAFileOfItsOwnWithRootsOfAnyType) {
  test::TestWorld tw("PROTO Outer [ ] { Group { } }\nDEF V Viewpoint { }\nDEF N Group { }\n");
  // Remembers how many messages there are, so that only those added by the calls below are
  // counted.
  std::size_t before = tw.world.console().messages().size();
  MFNode made = tw.world.createVrmlFromString(
      "PROTO Inner [ field SFColor c 1 0 0 ] { Material { diffuseColor IS c } }\n"
      "Material { } Inner { c 0 1 0 } DEF N Box { } Viewpoint { }\n"
      "Outer { }\n");
  // Material, Inner, Box and Viewpoint. The unknown Outer is left out and does not stop the rest.
  ASSERT_EQ(made.size(), 4u) << test::Messages(tw.world);
  EXPECT_EQ(made[0]->typeName(), "Material");
  EXPECT_EQ(made[0]->sourceLine(), 0) << "no line of the world's file";
  EXPECT_EQ(As<MaterialNode>(made[1])->diffuseColor, (SFColor{0, 1, 0}));
  // The string's DEF names are its own; the world's PROTOs are not visible in it.
  EXPECT_EQ(tw.world.findNode("N")->typeName(), "Group");
  // A reference to the console's own list, so it grows with the later calls and is used again
  // further down.
  const auto& msgs = tw.world.console().messages();
  ASSERT_EQ(msgs.size() - before, 1u) << test::Messages(tw.world);
  EXPECT_EQ(msgs.back().text,
            "createVrmlFromString: unknown node type 'Outer' (line 3 of the text)");
  // The line within the string is given in the message text, and the line field stays 0 because it
  // would refer to the world's file.
  EXPECT_EQ(msgs.back().line, 0);
  // A Viewpoint made this way is not bound.
  EXPECT_EQ(tw.world.bindStack(BindableKind::Viewpoint).size(), 1u);
  EXPECT_FALSE(As<ViewpointNode>(made[3])->isBound);

  // A fetched file: header checked, its own lines, roots of any type.
  before = msgs.size();
  MFNode file = tw.world.createVrmlFromFile(test::Vrml("Appearance { }\nbogus\n"), "file:///x/made.wrl");
  ASSERT_EQ(file.size(), 1u);
  ASSERT_EQ(msgs.size() - before, 1u) << test::Messages(tw.world);
  EXPECT_EQ(msgs.back().url, "file:///x/made.wrl");
  EXPECT_EQ(msgs.back().line, 3);
  // Without the header nothing is made, though the node itself would be valid.
  EXPECT_TRUE(tw.world.createVrmlFromFile("Shape { }", "file:///x/plain.txt").empty());
  EXPECT_NE(test::Messages(tw.world).find("not a VRML 2.0 file"), std::string::npos);
}

}  // namespace
}  // namespace pavonix
