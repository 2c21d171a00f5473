// Replacing a running world's content (Browser.replaceWorld): when it happens, what
// leaves, and how the new content starts.
#include "test_util.h"

namespace pavonix {
namespace {

using test::RecordingEngine;
using test::TempDir;
using test::TestWorld;
using test::Vrml;

std::string Calls(const RecordingEngine& eng) {
  std::string s;
  for (const auto& c : eng.calls)
    if (c.what != "processed") s += c.what + " " + c.script + (c.name.empty() ? "" : "." + c.name) + "@" +
                                    std::to_string(static_cast<int>(c.time)) + "; ";
  return s;
}

TEST(ReplaceWorld, NewContentStartsAsALoadedWorld) {
  TempDir dir;
  dir.write("inl.wrl", Vrml("Shape { geometry Box { } }"));
  TestWorld tw;
  tw.world.loadString(Vrml("DEF OV Viewpoint { }\n"
                           "DEF OS Script { }\n"
                           "DEF OT TimeSensor { loop TRUE }\n"
                           "DEF OP PositionInterpolator { key [0 1] keyValue [0 0 0, 4 0 0] }\n"
                           "DEF OX Transform { }\n"
                           "DEF OI Inline { url \"inl.wrl\" }\n"
                           "ROUTE OT.fraction_changed TO OP.set_fraction\n"
                           "ROUTE OP.value_changed TO OX.set_translation\n"),
                      "file://" + dir.path.string() + "/main.wrl");
  RecordingEngine& eng = tw.useEngine();
  tw.world.advanceTo(1);
  NodePtr oldView = tw.world.findNode("OV")->shared_from_this();
  NodePtr oldMover = tw.world.findNode("OX")->shared_from_this();
  ASSERT_EQ(tw.world.pendingRequests(), 1);  // the Inline's file is still on the way

  MFNode made = tw.world.createVrmlFromString(
      "DEF NT TimeSensor { loop TRUE cycleInterval 4 }\n"
      "DEF NP PositionInterpolator { key [0 1] keyValue [0 0 0, 0 8 0] }\n"
      "DEF NX Transform { children Transform { children DEF NV2 Viewpoint { } } }\n"
      "DEF NV Viewpoint { description \"new\" }\n"
      "DEF NN NavigationInfo { type \"FLY\" }\n"
      "DEF NS Script { eventIn SFBool bound eventIn SFTime boundAt }\n"
      "ROUTE NT.fraction_changed TO NP.set_fraction\n"
      "ROUTE NP.value_changed TO NX.set_translation\n"
      "ROUTE NV.isBound TO NS.bound ROUTE NV.bindTime TO NS.boundAt\n");
  ASSERT_EQ(made.size(), 6u) << test::Messages(tw.world);
  // A route from the new content into the old one must not outlive the old one.
  ASSERT_TRUE(tw.world.addRoute(made[1].get(), "value_changed", oldMover.get(), "set_translation"));
  SFVec3f oldPlace = As<TransformNode>(oldMover)->translation;

  int told = 0;
  std::string atHandler;
  tw.world.setReplacedHandler([&] {
    ++told;
    atHandler = tw.world.rootNodes().size() == made.size() && tw.world.rootNodes()[0] == made[0]
                    ? "new roots; " + Calls(eng)
                    : "old roots";
    EXPECT_EQ(oldView->world(), nullptr);  // detached but still alive here
  });
  eng.calls.clear();
  ASSERT_TRUE(tw.world.replaceWorld(made));
  EXPECT_TRUE(tw.world.replacementPending());
  EXPECT_EQ(tw.world.findNode("OV"), oldView.get()) << "nothing changes before the next advanceTo";
  EXPECT_EQ(told, 0);

  tw.world.advanceTo(2);
  EXPECT_FALSE(tw.world.replacementPending());
  EXPECT_EQ(told, 1);
  EXPECT_EQ(atHandler, "new roots; shutdown OS@2; ");
  // New scripts start at that advanceTo, after the old ones ended. The bound
  // Viewpoint is the first one in reading order: NV2, inside NX, comes before NV.
  EXPECT_EQ(Calls(eng), "shutdown OS@2; init NS@2; ");
  EXPECT_EQ(tw.world.boundViewpoint(), tw.world.findNode("NV2"));
  EXPECT_EQ(tw.world.bindStack(BindableKind::Viewpoint).size(), 1u);
  EXPECT_EQ(tw.world.boundNavigationInfo(), tw.world.findNode("NN"));
  EXPECT_EQ(tw.world.boundBackground(), nullptr);
  EXPECT_EQ(tw.world.bindables(BindableKind::Viewpoint).size(), 2u);
  EXPECT_EQ(tw.world.findNode("OV"), nullptr);
  EXPECT_EQ(tw.world.findNode("NS")->nodeType().name(), "Script");
  EXPECT_EQ(oldView.use_count(), 1) << "the old content is released";

  // Binding moves on by the stack rules and reaches the new script.
  tw.world.sendEvent(tw.world.findNode("NV"), "set_bind", FieldValue(true));
  ASSERT_EQ(eng.events("bound").size(), 1u) << Calls(eng);
  EXPECT_TRUE(std::get<bool>(eng.events("bound")[0].value));
  EXPECT_EQ(eng.events("boundAt").size(), 1u);

  // The new time chain runs; the old one and the removed route are gone.
  tw.world.advanceTo(3);
  EXPECT_FLOAT_EQ(As<TransformNode>(tw.world.findNode("NX"))->translation.y, 6);
  EXPECT_EQ(As<TransformNode>(oldMover)->translation, oldPlace);

  // The old Inline's file arrives after its node left: it is dropped quietly.
  tw.pump();
  EXPECT_EQ(tw.world.pendingRequests(), 0);
  EXPECT_EQ(test::Errors(tw.world), 0u) << test::Messages(tw.world);
}

TEST(ReplaceWorld, AskedDuringACascadeWaitsForItsEnd) {
  TestWorld tw("DEF S Script { eventIn SFBool go eventOut SFInt32 out }\n"
               "DEF W Switch { choice [ Shape { } Group { } ] }\n"
               "DEF K Group { children DEF KT TimeSensor { } }\n"
               "ROUTE S.out TO W.set_whichChoice\n"
               "ROUTE KT.isActive TO S.go\n");
  RecordingEngine& eng = tw.useEngine();
  tw.world.advanceTo(0);
  NodePtr sw = tw.world.findNode("W")->shared_from_this();
  MFNode made = tw.world.createVrmlFromString("DEF G Group { } Shape { }");
  NodePtr kept = tw.world.findNode("K")->shared_from_this();
  int told = 0;
  // The host may take a node that left back into the world (its own additions).
  tw.world.setReplacedHandler([&] {
    if (++told == 1) tw.world.adoptTree(kept);
  });
  eng.onEvent = [&](ScriptNode& s, int, const FieldValue&) {
    EXPECT_TRUE(tw.world.replaceWorld(made));
    // The rest of this cascade still belongs to the old content.
    s.sendEventOut("out", FieldValue(SFInt32(1)));
    EXPECT_EQ(told, 0);
  };
  tw.world.sendEvent(tw.world.findNode("S"), "go", FieldValue(true));
  EXPECT_EQ(As<SwitchNode>(sw)->whichChoice, 1);
  EXPECT_EQ(told, 1) << "done when the event's cascade is over";
  EXPECT_EQ(tw.world.rootNodes().size(), 2u);
  EXPECT_NE(tw.world.findNode("G"), nullptr);
  EXPECT_EQ(As<SwitchNode>(sw)->choice.size(), 0u) << "what left is emptied";
  EXPECT_EQ(kept->world(), &tw.world);
  ASSERT_EQ(As<GroupNode>(kept)->children.size(), 1u) << "what the host took back stays whole";
  EXPECT_TRUE(As<GroupNode>(kept)->children[0]->routes().empty()) << "its route into the old content went";

  // Nodes of another world are refused; an empty list empties the world.
  TestWorld other("DEF Z Group { }");
  EXPECT_FALSE(tw.world.replaceWorld({other.world.findNode("Z")->shared_from_this()}));
  EXPECT_FALSE(tw.world.replacementPending());
  EXPECT_TRUE(tw.world.replaceWorld({}));
  tw.world.advanceTo(1);
  EXPECT_TRUE(tw.world.rootNodes().empty());
  EXPECT_EQ(told, 2);
}

}  // namespace
}  // namespace pavonix
