// Script nodes running ECMAScript: events in and out, fields, other nodes, the
// Browser object, script files, errors, and the sandbox's limits.
#include <gtest/gtest.h>

#include "script_world.h"

namespace pavonix::testing {
namespace {

std::string Script(const std::string& interface, const std::string& source, const std::string& extra = {}) {
  return "DEF S Script {\n" + interface + "\n" + extra + "\nurl \"" + VrmlQuote("javascript:\n" + source) + "\" }\n";
}

TEST(ScriptEngine, EventInGetsValueAndTimestampAndEventOutsLeaveAtTheEnd) {
  ScriptWorld w;
  ASSERT_TRUE(w.load("DEF T Transform { }\n" +
                     Script("eventIn SFFloat set_x eventOut SFVec3f pos eventOut SFInt32 seen",
                            "function set_x(v, ts) { pos = new SFVec3f(v, ts, 0);"
                            " seen = T_translation_seen_during_call(); }\n"
                            "function T_translation_seen_during_call() { return 0; }") +
                     "ROUTE S.pos TO T.set_translation\n"));
  w.world->advanceTo(2.5);
  ASSERT_TRUE(w.world->sendEvent(w.node("S"), "set_x", FieldValue(SFFloat(4))));
  EXPECT_EQ(w.value<SFVec3f>("T", "translation"), (SFVec3f{4, 2.5f, 0})) << w.messages();
  EXPECT_EQ(w.errors(), 0u) << w.messages();
}

TEST(ScriptEngine, FieldsPersistAndEventOutsChangedInPlaceAreSent) {
  ScriptWorld w;
  ASSERT_TRUE(w.load(Script("eventIn SFBool bump field SFInt32 n 10 eventOut SFVec3f v eventOut MFFloat list"
                            " eventOut SFFloat same",
                            "function initialize() { v = new SFVec3f(1, 1, 1); list = new MFFloat(1, 2); same = 3; }\n"
                            "function bump() { n = n + 1; v.y = n; list[2] = n; var s = same; }")));
  Node* s = w.node("S");
  for (int i = 0; i < 2; ++i) w.world->sendEvent(s, "bump", FieldValue(true));
  EXPECT_EQ(w.value<SFVec3f>("S", "v"), (SFVec3f{1, 12, 1}));
  EXPECT_EQ(w.value<MFFloat>("S", "list"), (MFFloat{1, 2, 12}));
  EXPECT_EQ(w.value<SFFloat>("S", "same"), 3.f);
  EXPECT_EQ(w.errors(), 0u) << w.messages();
}

TEST(ScriptEngine, InitializeEventsProcessedAndShutdown) {
  ScriptWorld w;
  ASSERT_TRUE(w.load(Script("eventIn SFInt32 a eventIn SFInt32 b field SFInt32 calls 0 eventOut SFString log",
                            "var text = '';\n"
                            "function initialize() { text += 'i'; log = text; }\n"
                            "function a(v) { text += 'a'; }\n"
                            "function b(v) { text += 'b'; }\n"
                            "function eventsProcessed() { text += 'p'; log = text; }\n"
                            "function shutdown() { Browser.setDescription('bye ' + text); }")));
  EXPECT_EQ(w.value<SFString>("S", "log"), "i");
  w.world->sendEvent(w.node("S"), "a", FieldValue(SFInt32(1)));
  w.world->sendEvent(w.node("S"), "b", FieldValue(SFInt32(1)));
  EXPECT_EQ(w.value<SFString>("S", "log"), "iapbp");
  w.world.reset();
  EXPECT_EQ(w.engine.description(), "bye iapbp");
}

TEST(ScriptEngine, TimeSensorDrivenScriptSetsSwitch) {
  ScriptWorld w;
  ASSERT_TRUE(w.load("DEF SW Switch { whichChoice -1 choice [ Shape { } Shape { } ] }\n"
                     "DEF CLOCK TimeSensor { cycleInterval 1 loop TRUE }\n" +
                     Script("eventIn SFFloat set_fraction eventOut SFInt32 which",
                            "function set_fraction(f, ts) { which = f < 0.5 ? 0 : 1; }") +
                     "ROUTE CLOCK.fraction_changed TO S.set_fraction\n"
                     "ROUTE S.which TO SW.set_whichChoice\n"));
  w.world->advanceTo(0.25);
  EXPECT_EQ(w.value<SFInt32>("SW", "whichChoice"), 0) << w.messages();
  w.world->advanceTo(0.75);
  EXPECT_EQ(w.value<SFInt32>("SW", "whichChoice"), 1);
  w.world->advanceTo(1.25);
  EXPECT_EQ(w.value<SFInt32>("SW", "whichChoice"), 0);
}

TEST(ScriptEngine, NodeFieldsReadAndEventInsWritten) {
  ScriptWorld w;
  ASSERT_TRUE(w.load("DEF T Transform { translation 1 2 3 }\n"
                     "DEF SW Switch { whichChoice 0 }\n" +
                     Script("eventIn SFBool go field SFNode t USE T field SFNode sw USE SW eventOut SFVec3f seen",
                            "function go() { seen = t.translation; t.set_translation = new SFVec3f(7, 8, 9);"
                            " sw.whichChoice = 2; }",
                            "directOutput TRUE")));
  w.world->sendEvent(w.node("S"), "go", FieldValue(true));
  EXPECT_EQ(w.value<SFVec3f>("S", "seen"), (SFVec3f{1, 2, 3}));
  EXPECT_EQ(w.value<SFVec3f>("T", "translation"), (SFVec3f{7, 8, 9}));
  EXPECT_EQ(w.value<SFInt32>("SW", "whichChoice"), 2);
  EXPECT_EQ(w.world->console().count(Severity::Warning), 0u) << w.messages();
}

TEST(ScriptEngine, DirectSendWithoutDirectOutputWarnsOnce) {
  ScriptWorld w;
  ASSERT_TRUE(w.load("DEF SW Switch { whichChoice 0 }\n" +
                     Script("eventIn SFInt32 go field SFNode sw USE SW", "function go(v) { sw.whichChoice = v; }")));
  w.world->sendEvent(w.node("S"), "go", FieldValue(SFInt32(1)));
  w.world->sendEvent(w.node("S"), "go", FieldValue(SFInt32(2)));
  EXPECT_EQ(w.value<SFInt32>("SW", "whichChoice"), 2);
  EXPECT_EQ(w.world->console().count(Severity::Warning), 1u) << w.messages();
  EXPECT_TRUE(w.hasMessage("directOutput is FALSE"));
}

TEST(ScriptEngine, BrowserObject) {
  ScriptWorld w;
  MFString loaded, parameter;
  MFNode replaced;
  BrowserHooks hooks;
  hooks.name = "TestBrowser";
  hooks.version = "9.1";
  hooks.currentSpeed = [] { return 1.5; };
  hooks.currentFrameRate = [] { return 25.0; };
  hooks.loadUrl = [&](const MFString& u, const MFString& p) { loaded = u; parameter = p; };
  hooks.replaceWorld = [&](const MFNode& n) { replaced = n; };
  w.engine.setHooks(hooks);
  ASSERT_TRUE(w.load(
      "DEF G Group { }\nDEF T Transform { }\nDEF P PositionInterpolator { key [0 1] keyValue [0 0 0, 2 4 6] }\n" +
          Script("eventIn SFBool go eventIn SFBool unroute field SFNode g USE G field SFNode t USE T"
                 " field SFNode p USE P eventOut SFString info",
                 "function go() {\n"
                 "  info = [Browser.getName(), Browser.getVersion(), Browser.getCurrentSpeed(),\n"
                 "          Browser.getCurrentFrameRate(), Browser.getWorldURL()].join('|');\n"
                 "  var nodes = Browser.createVrmlFromString('Shape { } DEF X Transform { }');\n"
                 "  g.addChildren = nodes;\n"
                 "  Browser.addRoute(p, 'value_changed', t, 'set_translation');\n"
                 "  Browser.loadURL(new MFString('next.wrl'), new MFString('target=_self'));\n"
                 "  Browser.replaceWorld(nodes);\n"
                 "  Browser.setDescription('hello');\n"
                 "}\n"
                 "function unroute() { Browser.deleteRoute(p, 'value_changed', t, 'set_translation'); }",
                 "directOutput TRUE")));
  w.world->sendEvent(w.node("S"), "go", FieldValue(true));
  EXPECT_EQ(w.value<SFString>("S", "info"), "TestBrowser|9.1|1.5|25|file:///test/world.wrl") << w.messages();
  MFNode children = w.value<MFNode>("G", "children");
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0]->typeName(), "Shape");
  EXPECT_EQ(children[1]->typeName(), "Transform");
  EXPECT_EQ(children[1]->world(), w.world.get());
  w.world->sendEvent(w.node("P"), "set_fraction", FieldValue(SFFloat(0.5f)));
  EXPECT_EQ(w.value<SFVec3f>("T", "translation"), (SFVec3f{1, 2, 3}));
  w.world->sendEvent(w.node("S"), "unroute", FieldValue(true));
  w.world->sendEvent(w.node("P"), "set_fraction", FieldValue(SFFloat(1.f)));
  EXPECT_EQ(w.value<SFVec3f>("T", "translation"), (SFVec3f{1, 2, 3}));
  EXPECT_EQ(loaded, MFString{"next.wrl"});
  EXPECT_EQ(parameter, MFString{"target=_self"});
  EXPECT_EQ(replaced.size(), 2u);
  EXPECT_EQ(w.engine.description(), "hello");
  EXPECT_EQ(w.errors(), 0u) << w.messages();
}

TEST(ScriptEngine, CreateVrmlFromUrlSendsTheNodesWhenLoaded) {
  ScriptWorld w;
  ASSERT_TRUE(w.load("DEF G Group { }\n" +
                     Script("eventIn SFBool go field SFNode g USE G",
                            "function go() { Browser.createVrmlFromURL("
                            "new MFString('data:,%23VRML%20V2.0%20utf8%0AShape%20%7B%7D%20Group%20%7B%7D'),"
                            " g, 'addChildren'); }",
                            "directOutput TRUE")));
  w.world->sendEvent(w.node("S"), "go", FieldValue(true));
  EXPECT_TRUE(w.value<MFNode>("G", "children").empty());
  w.pump();
  MFNode children = w.value<MFNode>("G", "children");
  ASSERT_EQ(children.size(), 2u) << w.messages();
  EXPECT_EQ(children[1]->typeName(), "Group");
}

TEST(ScriptEngine, ReplaceWorldSwapsTheContentOnceTheCascadeIsOver) {
  ScriptWorld w;
  ASSERT_TRUE(w.load("DEF OLD Transform { }\n" +
                     Script("eventIn SFBool go eventOut SFInt32 out",
                            "function go() {\n"
                            "  Browser.replaceWorld(Browser.createVrmlFromString(\n"
                            "    'DEF NEW Group { } DEF K Script { eventOut SFInt32 n'\n"
                            "    + ' url \"javascript: function initialize() { n = 7; }\" }'));\n"
                            "  out = 1;\n"
                            "}\n"
                            "function shutdown() { print('the old script ends'); }\n")));
  int told = 0;
  w.world->setReplacedHandler([&] { ++told; });
  NodePtr old = w.node("S")->shared_from_this();
  w.world->sendEvent(w.node("S"), "go", FieldValue(true));
  EXPECT_EQ(told, 1) << w.messages();
  EXPECT_EQ(*old->get<SFInt32>("out"), 1) << "the call that asked finished in the old world";
  EXPECT_TRUE(w.hasMessage("the old script ends")) << w.messages();
  EXPECT_EQ(w.node("OLD"), nullptr);
  ASSERT_NE(w.node("NEW"), nullptr);
  w.world->advanceTo(1);
  EXPECT_EQ(w.value<SFInt32>("K", "n"), 7) << w.messages();
  EXPECT_EQ(w.errors(), 0u) << w.messages();
}

TEST(ScriptEngine, WithoutHostHooksBrowserRequestsFailAsErrors) {
  ScriptWorld w;
  ASSERT_TRUE(w.load(Script("eventIn SFBool go eventOut SFInt32 reached",
                            "function go() { Browser.loadURL(new MFString('x.wrl'), new MFString()); reached = 1; }")));
  w.world->sendEvent(w.node("S"), "go", FieldValue(true));
  EXPECT_TRUE(w.hasMessage("cannot open URLs")) << w.messages();
  EXPECT_EQ(w.value<SFInt32>("S", "reached"), 0);
}

TEST(ScriptEngine, ScriptFileByUrlThroughTheLoader) {
  ScriptWorld w;
  std::string dir = REELWRIGHT_TEST_DATA;
  ASSERT_TRUE(w.load("DEF S Script { eventIn SFInt32 add eventIn SFInt32 poke field SFInt32 count 0"
                     " eventOut SFInt32 dummy url [ \"missing.js\" \"counter.js\" ] }\n"
                     "DEF E Script { eventIn SFInt32 poke url \"throws.js\" }\n",
                     "file://" + dir + "/world.wrl"));
  ASSERT_EQ(w.errors(), 0u) << w.messages();
  // The counter's field is kept in the script: add twice, then read it through an event.
  w.world->sendEvent(w.node("S"), "add", FieldValue(SFInt32(2)));
  w.world->sendEvent(w.node("S"), "add", FieldValue(SFInt32(3)));
  w.world->sendEvent(w.node("E"), "poke", FieldValue(SFInt32(7)));
  EXPECT_EQ(w.errors(), 1u) << w.messages();
  const ConsoleMessage& m = w.world->console().messages().back();
  EXPECT_NE(m.url.find("throws.js"), std::string::npos) << FormatMessage(m);
  EXPECT_EQ(m.line, 4) << FormatMessage(m);
  EXPECT_NE(m.text.find("poked with 7"), std::string::npos) << FormatMessage(m);
}

TEST(ScriptEngine, MissingScriptFileIsAConsoleError) {
  ScriptWorld w;
  ASSERT_TRUE(w.load("DEF S Script { url [ \"nowhere.js\" ] }\nDEF J Script { url \"Thing.class\" }\n",
                     "file:///nonexistent-dir/world.wrl"));
  EXPECT_TRUE(w.hasMessage("could not load the script \"nowhere.js\"")) << w.messages();
  EXPECT_TRUE(w.hasMessage("only scripts in other languages")) << w.messages();
}

TEST(ScriptEngine, ErrorsReportLineAndStopOnlyThatCall) {
  ScriptWorld w;
  ASSERT_TRUE(w.load(Script("eventIn SFInt32 go field SFNode missing NULL eventOut SFInt32 out eventOut SFVec3f pos",
                            "function go(v) {\n"
                            "  if (v == 1) undefinedFunction();\n"
                            "  if (v == 2) throw 'plain text';\n"
                            "  if (v == 3) return missing.translation;\n"
                            "  if (v == 4) { out = 4; pos = 5; }\n"
                            "  out = v;\n"
                            "}\n")));
  Node* s = w.node("S");
  for (int v : {1, 2, 3, 4}) w.world->sendEvent(s, "go", FieldValue(SFInt32(v)));
  EXPECT_EQ(w.errors(), 4u) << w.messages();
  EXPECT_EQ(w.value<SFInt32>("S", "out"), 0) << "a failed call sends nothing";
  w.world->sendEvent(s, "go", FieldValue(SFInt32(9)));
  EXPECT_EQ(w.value<SFInt32>("S", "out"), 9);
  const auto& msgs = w.world->console().messages();
  ASSERT_GE(msgs.size(), 4u);
  EXPECT_NE(msgs[0].text.find("ReferenceError"), std::string::npos);
  EXPECT_NE(msgs[0].text.find("line 3 of the script"), std::string::npos) << FormatMessage(msgs[0]);
  EXPECT_EQ(msgs[0].url, "file:///test/world.wrl");
  EXPECT_EQ(msgs[0].line, 7) << "the url string begins on line 5 of the file";
  EXPECT_NE(msgs[1].text.find("plain text"), std::string::npos);
  EXPECT_NE(msgs[2].text.find("TypeError"), std::string::npos);
  EXPECT_NE(msgs[3].text.find("TypeError"), std::string::npos) << FormatMessage(msgs[3]);
  EXPECT_NE(msgs[3].text.find("line 6 of the script"), std::string::npos) << FormatMessage(msgs[3]);
}

TEST(ScriptEngine, InlineSourceErrorsNameTheFileLine) {
  ScriptWorld w;
  ASSERT_TRUE(w.load("PROTO P [ eventIn SFBool go ] {\n"          // 2
                     "  Script { eventIn SFBool go IS go\n"         // 3
                     "    url \"javascript:\n"                     // 4
                     "      function go() { inProto(); }\" }\n"    // 5
                     "}\n"                                          // 6
                     "DEF I P { }\n"                                // 7
                     "DEF S Script { eventIn SFBool go\n"           // 8
                     "  url [ \"nowhere.js\" # a file first\n"    // 9
                     "        \"vrmlscript:\n"                     // 10
                     "function go() {\n"                            // 11
                     "  inFallback();\n"                            // 12
                     "}\" ] }\n",
                     "file:///nonexistent-dir/world.wrl"));
  w.world->sendEvent(w.node("I"), "go", FieldValue(true));
  w.world->sendEvent(w.node("S"), "go", FieldValue(true));
  std::vector<int> lines;
  for (const ConsoleMessage& m : w.world->console().messages())
    if (m.text.find("ReferenceError") != std::string::npos) lines.push_back(m.line);
  EXPECT_EQ(lines, (std::vector<int>{5, 12})) << w.messages();
}

TEST(ScriptEngine, NewUrlReloadsTheScript) {
  ScriptWorld w;
  ASSERT_TRUE(w.load(Script("eventIn SFBool go eventOut SFInt32 out",
                            "function initialize() { out = 1; }\n"
                            "function shutdown() { print('version one ends'); }\n"
                            "function go() { out = 10; }\n")));
  ASSERT_EQ(w.value<SFInt32>("S", "out"), 1);
  w.world->sendEvent(w.node("S"), "set_url",
                     FieldValue(MFString{"javascript:\nfunction initialize() { out = 2; }\n"
                                         "function go() { out = 20; missing(); }"}));
  EXPECT_TRUE(w.hasMessage("version one ends")) << w.messages();
  EXPECT_EQ(w.value<SFInt32>("S", "out"), 2) << "initialised again within the same cascade";
  w.world->sendEvent(w.node("S"), "go", FieldValue(true));
  EXPECT_EQ(w.value<SFInt32>("S", "out"), 2) << "a failed call sends nothing";
  ASSERT_EQ(w.errors(), 1u) << w.messages();
  // Code that came through an event is placed at the Script node.
  EXPECT_EQ(w.world->console().messages().back().line, 2) << w.messages();
  EXPECT_NE(w.world->console().messages().back().text.find("line 3 of the script"), std::string::npos);
}

TEST(ScriptEngine, SyntaxErrorStopsTheScriptButNotTheWorld) {
  ScriptWorld w;
  ASSERT_TRUE(w.load("DEF T Transform { }\n" +
                     Script("eventIn SFBool go eventOut SFInt32 out", "function go() { out = ; }") +
                     "DEF K Script { eventIn SFBool go eventOut SFInt32 out url \"javascript: function go() { out = 5; }\" }\n"));
  EXPECT_EQ(w.errors(), 1u) << w.messages();
  EXPECT_TRUE(w.hasMessage("SyntaxError"));
  w.world->sendEvent(w.node("S"), "go", FieldValue(true));
  w.world->sendEvent(w.node("K"), "go", FieldValue(true));
  EXPECT_EQ(w.value<SFInt32>("K", "out"), 5);
  EXPECT_EQ(w.errors(), 1u) << w.messages();
}

TEST(ScriptEngine, SandboxHasNoHostObjects) {
  ScriptWorld w;
  ASSERT_TRUE(w.load(Script("eventOut MFString found",
                            "function initialize() {\n"
                            "  var names = ['Qt', 'XMLHttpRequest', 'require', 'process', 'console', 'gc',\n"
                            "               'importScripts', 'load', 'readFile', 'File', 'fetch', 'WebSocket'];\n"
                            "  var o = [];\n"
                            "  for (var i = 0; i < names.length; i++) if (eval('typeof ' + names[i]) !== 'undefined') o.push(names[i]);\n"
                            "  for (var k in this) if (k !== 'found' && typeof this[k] === 'object' && this[k] !== Browser && this[k] !== Math && this[k] !== JSON && this[k] !== Reflect && this[k] !== Atomics) o.push(k);\n"
                            "  found = o;\n"
                            "}")));
  EXPECT_EQ(w.errors(), 0u) << w.messages();
  EXPECT_EQ(w.value<MFString>("S", "found"), MFString{});
}

TEST(ScriptEngine, RunawayCallsAreStoppedAndTheWorldGoesOn) {
  ScriptLimits limits;
  limits.callTimeMs = 150;
  ScriptWorld w(limits);
  ASSERT_TRUE(w.load(Script("eventIn SFInt32 go eventOut SFInt32 out",
                            "function go(v) {\n"
                            "  if (v == 1) { out = 1; while (true) { try { while (true) {} } catch (e) {} } }\n"
                            "  if (v == 2) { var f = function (n) { return f(n + 1) + 1; }; f(0); }\n"
                            "  if (v == 3) { var keep = []; while (true) keep.push({ v: keep.length }); }\n"
                            "  if (v == 4) { out = new Array(1e9).fill(0).length; }\n"
                            "  if (v == 5) { out = 'x'.repeat(1e9).length; }\n"
                            "  if (v == 6) { var m = new MFFloat(); m.length = 1e9; out = m.toString().length; }\n"
                            "  out = v;\n"
                            "}\n")));
  Node* s = w.node("S");
  for (int v : {1, 2, 3, 4, 5, 6}) {
    w.world->sendEvent(s, "go", FieldValue(SFInt32(v)));
    EXPECT_EQ(w.errors(), static_cast<std::size_t>(v)) << "case " << v << "\n" << w.messages();
  }
  EXPECT_TRUE(w.hasMessage("ran longer than 150 ms")) << w.messages();
  EXPECT_TRUE(w.hasMessage("RangeError")) << w.messages();
  w.world->sendEvent(s, "go", FieldValue(SFInt32(9)));
  EXPECT_EQ(w.value<SFInt32>("S", "out"), 9) << w.messages();
}

// A script that loops forever on every event costs the time budget a few times in a
// row, then is stopped for good; the other scripts of the world go on.
TEST(ScriptEngine, ScriptThatKeepsRunningPastItsBudgetIsStoppedForGood) {
  ScriptLimits limits;
  limits.callTimeMs = 100;
  limits.maxTimeOverruns = 2;
  ScriptWorld w(limits);
  auto named = [](const std::string& name, const std::string& source) {
    return "DEF " + name + " Script { eventIn SFInt32 go eventOut SFInt32 out url \"" +
           VrmlQuote("javascript:\n" + source) + "\" }\n";
  };
  ASSERT_TRUE(w.load(named("Spin", "function go(v) { out = v; if (v > 0) while (true) {} }") +
                     named("Fine", "function go(v) { out = v; }")));
  Node* spin = w.node("Spin");
  Node* fine = w.node("Fine");
  ASSERT_TRUE(spin && fine);
  w.world->sendEvent(spin, "go", FieldValue(SFInt32(0)));  // a call in time does not count
  EXPECT_EQ(w.value<SFInt32>("Spin", "out"), 0);
  for (int v = 1; v <= 6; ++v) {
    w.world->sendEvent(spin, "go", FieldValue(SFInt32(v)));
    w.world->sendEvent(fine, "go", FieldValue(SFInt32(v)));
    EXPECT_EQ(w.value<SFInt32>("Fine", "out"), v) << w.messages();
  }
  std::size_t overruns = 0;
  const std::string log = w.messages();
  for (std::size_t at = log.find("ran longer than 100 ms and was stopped"); at != std::string::npos;
       at = log.find("ran longer than 100 ms and was stopped", at + 1))
    ++overruns;
  EXPECT_EQ(overruns, 3u) << log;
  EXPECT_TRUE(w.hasMessage("the script was stopped for good: it ran longer than 100 ms in 3 calls in a row")) << log;
}

TEST(ScriptEngine, AllocationWithoutEndIsStopped) {
  ScriptLimits limits;
  limits.callTimeMs = 20000;
  limits.callMemoryBytes = std::size_t(96) << 20;
  limits.scriptMemoryBytes = std::size_t(160) << 20;
  ScriptWorld w(limits);
  ASSERT_TRUE(w.load(Script("eventIn SFInt32 go eventIn SFInt32 grow eventOut SFInt32 out",
                            "var kept = [];\n"
                            "function go(v) { var a = []; while (true) a.push('x'.repeat(65536) + a.length); }\n"
                            "function grow(v) { for (var i = 0; i < 256; i++) kept.push('y'.repeat(16384) + i); out = kept.length; }\n")));
  Node* s = w.node("S");
  w.world->sendEvent(s, "go", FieldValue(SFInt32(1)));
  EXPECT_TRUE(w.hasMessage("used more than 96 MB")) << w.messages();
  // Each call keeps about 8 MB: the script is stopped for good before it passes its budget.
  for (int i = 0; i < 60; ++i) w.world->sendEvent(s, "grow", FieldValue(SFInt32(1)));
  EXPECT_TRUE(w.hasMessage("stopped for good")) << w.messages();
  EXPECT_LT(w.value<SFInt32>("S", "out"), 60 * 256);
}

TEST(ScriptEngine, ScriptsAddedLaterAreInitialized) {
  ScriptWorld w;
  ASSERT_TRUE(w.load("DEF G Group { }\n" +
                     Script("eventIn SFBool go field SFNode g USE G",
                            "function go() { g.addChildren = Browser.createVrmlFromString("
                            "'DEF K Script { eventOut SFInt32 ready url \"javascript: function initialize() { ready = 42; }\" }'); }",
                            "directOutput TRUE")));
  w.world->sendEvent(w.node("S"), "go", FieldValue(true));
  w.world->advanceTo(1);
  MFNode children = w.value<MFNode>("G", "children");
  ASSERT_EQ(children.size(), 1u) << w.messages();
  SFInt32* ready = children[0]->get<SFInt32>("ready");
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(*ready, 42) << w.messages();
}

}  // namespace
}  // namespace pavonix::testing
