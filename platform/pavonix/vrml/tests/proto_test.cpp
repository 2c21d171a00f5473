// PROTO and EXTERNPROTO: interfaces, IS in both directions, scopes, instances that
// behave like their first node, external definitions through the loader.
#include "test_util.h"

namespace pavonix {
namespace {

using test::RecordingEngine;
using test::TestWorld;

const char* kMover =
    "PROTO Mover [\n"
    "  exposedField SFVec3f where 1 2 3\n"
    "  field SFNode look Material { diffuseColor 1 0 0 }\n"
    "  eventIn SFFloat set_f\n"
    "  eventOut SFVec3f moved\n"
    "] {\n"
    "  DEF X Transform {\n"
    "    translation IS where\n"
    "    translation_changed IS moved\n"
    "    children Shape { appearance Appearance { material IS look } geometry Box {} }\n"
    "  }\n"
    "  DEF P PositionInterpolator { key [0 1] keyValue [0 0 0, 10 0 0] set_fraction IS set_f }\n"
    "  ROUTE P.value_changed TO X.set_translation\n"
    "}\n";

TEST(Proto, InstanceBehavesLikeItsFirstNode) {
  TestWorld tw(std::string(kMover) +
               "DEF M1 Mover {}\n"
               "DEF M2 Mover { where 7 8 9 look Material { diffuseColor 0 1 0 } }\n"
               "DEF G Group { children [ USE M1 ] }\n"
               "DEF S Script { eventIn SFVec3f seen }\n"
               "ROUTE M2.moved TO S.seen\n");
  ASSERT_EQ(test::Errors(tw.world), 0u) << test::Messages(tw.world);
  auto* m1 = As<TransformNode>(tw.world.findNode("M1"));
  auto* m2 = As<TransformNode>(tw.world.findNode("M2"));
  ASSERT_TRUE(m1 && m2);
  EXPECT_NE(m1, m2);  // every instance has its own body
  EXPECT_EQ(m1->translation, (SFVec3f{1, 2, 3}));  // default through IS
  EXPECT_EQ(m2->translation, (SFVec3f{7, 8, 9}));
  auto look = [](TransformNode* t) {
    auto* shape = As<ShapeNode>(t->children.at(0));
    return As<MaterialNode>(As<AppearanceNode>(shape->appearance)->material)->diffuseColor;
  };
  EXPECT_EQ(look(m1), (SFColor{1, 0, 0}));
  EXPECT_EQ(look(m2), (SFColor{0, 1, 0}));
  // The grouping node sees the instance; its primary is the Transform.
  EXPECT_EQ(As<TransformNode>(tw.node<GroupNode>("G")->children.at(0)), m1);

  // An eventIn of the instance reaches the body; the body's eventOut leaves through it.
  RecordingEngine& eng = tw.useEngine();
  tw.world.advanceTo(1);
  tw.world.sendEvent(tw.world.findNode("M2"), "set_f", FieldValue(0.5f));
  EXPECT_EQ(m2->translation, (SFVec3f{5, 0, 0}));
  EXPECT_EQ(m1->translation, (SFVec3f{1, 2, 3}));
  auto seen = eng.events("seen");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<SFVec3f>(seen[0].value), (SFVec3f{5, 0, 0}));
  // The exposedField of the interface both ways.
  tw.world.sendEvent(tw.world.findNode("M2"), "set_where", FieldValue(SFVec3f{0, 0, 1}));
  EXPECT_EQ(m2->translation, (SFVec3f{0, 0, 1}));
  EXPECT_EQ(eng.events("seen").size(), 2u);
}

TEST(Proto, ScopesOfNamesFollowTheStandard) {
  TestWorld tw(
      "DEF Outside Group {}\n"
      "PROTO A [ field MFNode kids [ DEF K Group {} USE K ] ] {\n"
      "  PROTO Inner [] { DEF Outside Transform {} }\n"  // its own DEF name space
      "  Group { children IS kids }\n"
      "  Inner {}\n"
      "}\n"
      "DEF I A {}\n"
      "PROTO B [] { Inner {} }\n");  // Inner is local to A's body
  EXPECT_EQ(test::Errors(tw.world), 1u) << test::Messages(tw.world);
  EXPECT_NE(test::Messages(tw.world).find("unknown node type 'Inner'"), std::string::npos);
  EXPECT_EQ(tw.world.findNode("Outside")->kind(), NodeKind::Group);
  auto* g = As<GroupNode>(tw.world.findNode("I"));
  ASSERT_TRUE(g);
  ASSERT_EQ(g->children.size(), 2u);
  EXPECT_EQ(g->children[0], g->children[1]);  // DEF/USE within one default value
}

TEST(Proto, InterfaceAndIsErrorsAreReported) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"PROTO P [ exposedField SFBool v TRUE ] { Group { children IS v } } P {}", "IS type mismatch"},
      {"Group { children IS foo }", "IS outside a prototype"},
      {"PROTO P [ eventIn SFVec3f e ] { Group { bboxCenter IS e } } P {}", "IS access mismatch"},
      {"PROTO P [ eventIn SFBool set_a exposedField SFBool a TRUE ] { Group {} }", "conflicts with"},
      {"PROTO P [ field SFBool a TRUE ] { Group { children IS nope } }", "no such name"},
      {"PROTO P [ eventIn MFNode s ] { Group { set_children [ Group {} ] } }", "cannot be given a value"},
      {"Script { exposedField SFBool val TRUE }", "cannot declare an exposedField"},
  };
  for (const Case& c : cases) {
    TestWorld tw(c.text);
    EXPECT_GE(test::Errors(tw.world), 1u) << c.text;
    EXPECT_NE(test::Messages(tw.world).find(c.message), std::string::npos)
        << c.text << "\n" << test::Messages(tw.world);
  }
}

TEST(Proto, ExpansionIsBoundedByTheNodeLimit) {
  // Each prototype uses the previous one twice: 2^40 nodes from a few lines.
  std::string text = "PROTO P0 [] { Group {} }\n";
  for (int i = 1; i <= 40; ++i)
    text += "PROTO P" + std::to_string(i) + " [] { Group { children [ P" + std::to_string(i - 1) +
            " {} P" + std::to_string(i - 1) + " {} ] } }\n";
  text += "P40 {}\nDEF After Group {}\n";
  test::TestWorld tw;
  ParseLimits limits;
  limits.maxNodes = 5000;
  tw.world.setLimits(limits);
  tw.world.loadString(test::Vrml(text));
  EXPECT_EQ(test::Errors(tw.world), 1u) << test::Messages(tw.world);
  EXPECT_NE(test::Messages(tw.world).find("reached 5000 nodes"), std::string::npos);
  EXPECT_TRUE(tw.world.findNode("After"));
}

// With the default limits the same few lines stop at the expansion budget, long before
// the world's node limit, once for all the instances, and the rest of the world loads.
TEST(Proto, ExpansionHasABudgetOfItsOwn) {
  std::string text = "PROTO P0 [] { Transform { children Shape { geometry Box {} } } }\n";
  for (int i = 1; i <= 40; ++i)
    text += "PROTO P" + std::to_string(i) + " [] { Group { children [ P" + std::to_string(i - 1) +
            " {} P" + std::to_string(i - 1) + " {} ] } }\n";
  text += "P40 {}\nP40 {}\nDEF After Group {}\n";
  test::TestWorld tw;
  const ParseLimits limits;
  ASSERT_LT(limits.maxProtoNodes, limits.maxNodes);
  tw.world.loadString(test::Vrml(text));
  EXPECT_EQ(test::Errors(tw.world), 1u) << test::Messages(tw.world);
  EXPECT_NE(test::Messages(tw.world).find("prototype instances have made " + std::to_string(limits.maxProtoNodes) +
                                          " nodes, as many as one world may"),
            std::string::npos)
      << test::Messages(tw.world);
  EXPECT_EQ(test::Messages(tw.world).find("reached"), std::string::npos);
  EXPECT_TRUE(tw.world.findNode("After"));
}

TEST(Proto, APrototypeIsUnknownInBodiesBeforeItsDefinition) {
  TestWorld tw(
      "PROTO A [] { B {} }\n"
      "PROTO B [] { Group {} }\n"
      "A {}\n");
  // B is not yet defined where A is, so A cannot expand into it.
  EXPECT_GE(test::Errors(tw.world), 1u);
}

TEST(ExternProto, DefinitionArrivesThroughTheLoader) {
  test::TempDir dir;
  dir.write("lib/shapes.wrl",
            test::Vrml("PROTO First [] { Group {} }\n"
                       "PROTO Second [ field SFVec3f size 3 3 3 eventIn SFFloat grow ] {\n"
                       "  Box { size IS size }\n"
                       "  DEF S ScalarInterpolator { set_fraction IS grow }\n"
                       "}\n"));
  std::string main = dir.write(
      "scene/main.wrl",
      test::Vrml("EXTERNPROTO Sized [ field SFVec3f size eventIn SFFloat grow ]\n"
                 "  [ \"missing.wrl#Second\", \"../lib/shapes.wrl#Second\" ]\n"
                 "DEF A Sized {}\n"
                 "DEF B Sized { size 1 2 3 }\n"
                 "DEF G Group { children [ USE A USE B ] }\n"));
  TestWorld tw;
  tw.world.loadUrl(main);
  tw.pump();
  ASSERT_EQ(test::Errors(tw.world), 0u) << test::Messages(tw.world);
  auto* a = As<BoxNode>(tw.world.findNode("A"));
  auto* b = As<BoxNode>(tw.world.findNode("B"));
  ASSERT_TRUE(a && b) << test::Messages(tw.world);
  EXPECT_EQ(a->size, (SFVec3f{3, 3, 3}));  // the definition's default
  EXPECT_EQ(b->size, (SFVec3f{1, 2, 3}));
  EXPECT_EQ(tw.world.pendingRequests(), 0);
}

TEST(ExternProto, InstancesWaitAndFailuresAreReported) {
  // A data: URL (percent-encoded) serves the definition; instances made before it
  // arrives are filled in when it does.
  TestWorld tw(
      "EXTERNPROTO Ball [ field SFFloat r ]\n"
      "  \"data:model/vrml,%23VRML%20V2.0%20utf8%0APROTO%20Ball%20%5B%20field%20SFFloat%20r%202%20%5D"
      "%20%7B%20Sphere%20%7B%20radius%20IS%20r%20%7D%20%7D\"\n"
      "DEF B Ball {}\n"
      "EXTERNPROTO Gone [ field SFBool x ] [ \"nowhere/gone.wrl\" ]\n"
      "DEF G Gone { x TRUE }\n");
  auto* inst = static_cast<ProtoInstanceNode*>(tw.world.findNode("B"));
  ASSERT_TRUE(inst);
  EXPECT_FALSE(inst->instantiated());
  EXPECT_EQ(inst->primary(), nullptr);
  tw.pump();
  auto* s = As<SphereNode>(tw.world.findNode("B"));
  ASSERT_TRUE(s) << test::Messages(tw.world);
  EXPECT_FLOAT_EQ(s->radius, 2);
  EXPECT_EQ(test::Errors(tw.world), 0u) << test::Messages(tw.world);
  EXPECT_NE(test::Messages(tw.world).find("EXTERNPROTO Gone"), std::string::npos);
  EXPECT_EQ(tw.world.findNode("G")->primary(), nullptr);
}

}  // namespace
}  // namespace pavonix

namespace pavonix {
namespace {

TEST(ExternProto, AStandardNodeByItsUrnIsTheBrowsersOwnNode) {
  test::TempDir dir;
  std::string main = dir.write(
      "scene/main.wrl",
      test::Vrml("EXTERNPROTO Frame [ exposedField SFVec3f translation exposedField MFNode children\n"
                 "                    eventIn MFNode addChildren ] \"urn:web3d:vrml97:node:Transform\"\n"
                 "EXTERNPROTO Thing [ field SFNode geometry ]\n"
                 "  [ \"missing.wrl#Thing\", \"URN:web3d:VRML97:node:Shape\" ]\n"
                 "EXTERNPROTO Nothing [ field SFBool on ] \"urn:web3d:vrml97:node:NoSuchNode\"\n"
                 "DEF T Frame { translation 1 2 3 children [ DEF S Thing { geometry Box { } } ] }\n"
                 "DEF N Nothing { on TRUE }\n"
                 "DEF Clock TimeSensor { }\n"
                 "DEF Path PositionInterpolator { key [0 1] keyValue [0 0 0, 4 0 0] }\n"
                 "ROUTE Path.value_changed TO T.set_translation\n"));
  TestWorld tw;
  tw.world.loadUrl(main);
  tw.pump();
  EXPECT_EQ(test::Errors(tw.world), 0u) << test::Messages(tw.world);
  // A field of the interface may name one of the node's exposedFields.
  EXPECT_EQ(test::Messages(tw.world).find("does not match"), std::string::npos) << test::Messages(tw.world);
  auto* t = As<TransformNode>(tw.world.findNode("T"));
  ASSERT_TRUE(t) << test::Messages(tw.world);
  EXPECT_EQ(t->translation, (SFVec3f{1, 2, 3}));
  ASSERT_EQ(t->children.size(), 1u);
  // The second URN answers once the address before it has failed.
  auto* shape = As<ShapeNode>(tw.world.findNode("S"));
  ASSERT_TRUE(shape) << test::Messages(tw.world);
  EXPECT_TRUE(As<BoxNode>(shape->geometry.get()));
  // Events reach the node through the prototype's interface.
  tw.world.advanceTo(1);
  ASSERT_TRUE(tw.world.sendEvent(tw.world.findNode("Path"), "set_fraction", FieldValue(SFFloat(0.5f))));
  EXPECT_EQ(t->translation, (SFVec3f{2, 0, 0}));
  // A URN of no standard node resolves to nothing, and says so.
  EXPECT_EQ(tw.world.findNode("N")->primary(), nullptr);
  EXPECT_NE(test::Messages(tw.world).find("EXTERNPROTO Nothing"), std::string::npos) << test::Messages(tw.world);
  EXPECT_EQ(tw.world.pendingRequests(), 0);
}

TEST(ExternProto, LibrariesMayUseExternProtosAndSelfReferenceStops) {
  test::TempDir dir;
  dir.write("lib/base.wrl", test::Vrml("PROTO Base [ field SFFloat r 1 ] { Sphere { radius IS r } }"));
  dir.write("lib/shapes.wrl",
            test::Vrml("EXTERNPROTO Base [ field SFFloat r ] \"base.wrl\"\n"
                       "PROTO Ball [ field SFFloat size 5 ] { Group { children Shape { geometry Base { r IS size } } } }\n"
                       "EXTERNPROTO Self [] \"shapes.wrl#Loop\"\n"
                       "PROTO Loop [] { Group { children Self {} } }\n"));
  std::string main = dir.write(
      "main.wrl", test::Vrml("EXTERNPROTO Ball [ field SFFloat size ] \"lib/shapes.wrl#Ball\"\n"
                             "EXTERNPROTO Loop [] \"lib/shapes.wrl#Loop\"\n"
                             "DEF B Ball { size 2 }\n"
                             "DEF L Loop {}\n"));
  test::TestWorld tw;
  tw.world.loadUrl(main);
  tw.pump();
  auto* g = As<GroupNode>(tw.world.findNode("B"));
  ASSERT_TRUE(g) << test::Messages(tw.world);
  auto* sphere = As<SphereNode>(As<ShapeNode>(g->children.at(0))->geometry);
  ASSERT_TRUE(sphere) << test::Messages(tw.world);
  EXPECT_FLOAT_EQ(sphere->radius, 2);
  // Loop expands into itself: stopped with a message, no endless expansion.
  EXPECT_NE(test::Messages(tw.world).find("nests instances more than 64 deep"), std::string::npos)
      << test::Messages(tw.world);
  EXPECT_TRUE(As<GroupNode>(tw.world.findNode("L")));
}

TEST(ExternProto, AChainOfExternProtosResolves) {
  test::TempDir dir;
  dir.write("b.wrl", test::Vrml("PROTO B [ field SFFloat r 1 ] { Sphere { radius IS r } }"));
  dir.write("a.wrl", test::Vrml("EXTERNPROTO A [ field SFFloat r ] \"b.wrl#B\""));
  std::string main = dir.write("main.wrl", test::Vrml("EXTERNPROTO A [ field SFFloat r ] \"a.wrl#A\"\n"
                                                      "DEF X A { r 3 }\nDEF Y A { }\n"));
  test::TestWorld tw;
  tw.world.loadUrl(main);
  tw.pump();
  auto* x = As<SphereNode>(tw.world.findNode("X"));
  auto* y = As<SphereNode>(tw.world.findNode("Y"));
  ASSERT_TRUE(x && y) << test::Messages(tw.world);
  EXPECT_FLOAT_EQ(x->radius, 3);
  EXPECT_FLOAT_EQ(y->radius, 1);
  EXPECT_EQ(tw.world.console().messages().size(), 0u) << test::Messages(tw.world);
}

TEST(ExternProto, LateBindablesJoinTheInitialBinding) {
  test::TempDir dir;
  dir.write("vp.wrl", test::Vrml("PROTO VP [ ] { Viewpoint { description \"inner\" } }"));
  dir.write("nav.wrl", test::Vrml("PROTO Nav [ eventOut SFBool isBound ] {\n"
                                  "  NavigationInfo { type \"FLY\" isBound IS isBound } }"));
  std::string base = "file://" + dir.path.string() + "/main.wrl";
  {
    // Arriving before the world starts: the first Viewpoint in the file is the one
    // inside the instance, so it takes the place of the plain one.
    test::TestWorld tw;
    tw.world.loadString(test::Vrml("EXTERNPROTO VP [ ] \"vp.wrl\"\nVP { }\nDEF PLAIN Viewpoint { }\n"), base);
    ASSERT_EQ(tw.world.boundViewpoint(), tw.world.findNode("PLAIN"));
    tw.pump();
    ViewpointNode* bound = tw.world.boundViewpoint();
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->description, "inner") << test::Messages(tw.world);
    EXPECT_FALSE(As<ViewpointNode>(tw.world.findNode("PLAIN"))->isBound);
    EXPECT_EQ(tw.world.bindStack(BindableKind::Viewpoint).size(), 1u);
  }
  {
    // Arriving while running with nothing of its kind bound: bound then, with its event.
    test::TestWorld tw;
    tw.world.loadString(test::Vrml("EXTERNPROTO Nav [ eventOut SFBool isBound ] \"nav.wrl\"\nDEF N Nav { }\n"
                                   "DEF S Script { eventIn SFBool bound }\nROUTE N.isBound TO S.bound\n"),
                        base);
    test::RecordingEngine& eng = tw.useEngine();
    tw.world.advanceTo(0);
    EXPECT_EQ(tw.world.boundNavigationInfo(), nullptr);
    tw.pump();
    ASSERT_NE(tw.world.boundNavigationInfo(), nullptr) << test::Messages(tw.world);
    EXPECT_EQ(tw.world.boundNavigationInfo()->type, (MFString{"FLY"}));
    ASSERT_EQ(eng.events("bound").size(), 1u) << test::Messages(tw.world);
    EXPECT_EQ(test::Errors(tw.world), 0u) << test::Messages(tw.world);
  }
}

}  // namespace
}  // namespace pavonix
