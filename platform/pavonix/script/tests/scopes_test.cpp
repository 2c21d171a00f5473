// What scripts share and what they do not: the scripts of one world run in one
// JavaScript engine, each in a scope of its own; worlds, and files of another origin
// than the world's, get engines of their own.
#include <gtest/gtest.h>

#include "../src/scriptorigin.h"
#include "script_world.h"

namespace pavonix::testing {
namespace {

std::string Script(const std::string& name, const std::string& interface, const std::string& source) {
  return "DEF " + name + " Script {\n" + interface + "\nurl \"" + VrmlQuote("javascript:\n" + source) +
         "\" }\n";
}

// Two scripts with the same names everywhere: top-level vars and functions,
// initialize(), the eventIn's function, a name assigned without a declaration, one set
// through `this`, a built-in name assigned anew, and additions to their field objects
// and Browser. Each must see only its own.
TEST(ScriptScopes, ScriptsOfOneWorldKeepTheirOwnNames) {
  auto source = [](const std::string& tag) {
    return "var tag = '" + tag +
           "', calls = 0;\n"
           "function helper() { return tag; }\n"
           "this.viaThis = tag;\n"
           "var before = [typeof undeclared, typeof viaThis === 'string' ? viaThis : 'none',\n"
           "              typeof SFVec3f.prototype.mark, typeof Browser.mark, typeof "
           "initialized].join(',');\n"
           "SFVec3f.prototype.mark = tag;\n"
           "Browser.mark = tag;\n"
           "function initialize() {\n"
           "  undeclared = tag + '!'; initialized = true;\n"
           "  if (tag === 'a') parseFloat = null;\n"
           "}\n"
           "function go(v) {\n"
           "  calls += v;\n"
           "  seen = [helper(), undeclared, viaThis, new SFVec3f().mark, Browser.mark, calls, limit, typeof "
           "parseFloat,\n"
           "          before].join('|');\n"
           "}\n";
  };
  ScriptWorld w;
  ASSERT_TRUE(
      w.load(Script("A", "eventIn SFInt32 go field SFInt32 limit 1 eventOut SFString seen", source("a")) +
             Script("B", "eventIn SFInt32 go field SFInt32 limit 2 eventOut SFString seen", source("b"))));
  ASSERT_EQ(w.errors(), 0u) << w.messages();
  w.world->sendEvent(w.node("A"), "go", FieldValue(SFInt32(1)));
  w.world->sendEvent(w.node("B"), "go", FieldValue(SFInt32(5)));
  w.world->sendEvent(w.node("A"), "go", FieldValue(SFInt32(1)));
  // What B found at its top level shows A's names did not reach it (A ran first).
  EXPECT_EQ(w.value<SFString>("A", "seen"),
            "a|a!|a|a|a|2|1|object|undefined,a,undefined,undefined,undefined");
  EXPECT_EQ(w.value<SFString>("B", "seen"),
            "b|b!|b|b|b|5|2|function|undefined,b,undefined,undefined,undefined");
  EXPECT_EQ(w.engine.setUpCount(), 1u) << "the world's scripts share one engine";
  EXPECT_EQ(w.errors(), 0u) << w.messages();
}

// A name only another script assigned is as unknown as any other: reading it is a
// ReferenceError, typeof says "undefined".
TEST(ScriptScopes, AnotherScriptsUndeclaredNameIsNotDefined) {
  ScriptWorld w;
  ASSERT_TRUE(w.load(Script("A", "eventIn SFBool go", "function go() { shared = 42; }") +
                     Script("B", "eventIn SFBool go eventOut SFString seen",
                            "function go() { seen = typeof shared; seen = seen + ' ' + shared; }")));
  w.world->sendEvent(w.node("A"), "go", FieldValue(true));
  w.world->sendEvent(w.node("B"), "go", FieldValue(true));
  EXPECT_EQ(w.errors(), 1u) << w.messages();
  EXPECT_TRUE(w.hasMessage("ReferenceError")) << w.messages();
  EXPECT_EQ(w.value<SFString>("B", "seen"), "") << "a failed call sends nothing";
}

// A script that begins with "use strict" stays strict; the others stay sloppy.
TEST(ScriptScopes, StrictScriptsStayStrict) {
  ScriptWorld w;
  ASSERT_TRUE(w.load(Script("Strict", "eventIn SFBool go eventOut SFInt32 out",
                            "// a comment first\n'use strict';\n"
                            "function go() { out = 1; notDeclared = 2; out = 3; }") +
                     Script("Sloppy", "eventIn SFBool go eventOut SFInt32 out",
                            "function go() { notDeclared = 2; out = notDeclared; }")));
  w.world->sendEvent(w.node("Strict"), "go", FieldValue(true));
  w.world->sendEvent(w.node("Sloppy"), "go", FieldValue(true));
  EXPECT_EQ(w.errors(), 1u) << w.messages();
  EXPECT_TRUE(w.hasMessage("ReferenceError")) << w.messages();
  EXPECT_EQ(w.value<SFInt32>("Strict", "out"), 0);
  EXPECT_EQ(w.value<SFInt32>("Sloppy", "out"), 2);
}

// eventIns whose names are no JavaScript names of their own (VRML allows '-' and
// '+' in names; reserved words; letters beyond ASCII) reach functions the script
// stored under those names; the others reach its declared functions.
TEST(ScriptScopes, EventInsOfEveryNameReachTheirFunctions) {
  struct Case {
    std::string name, define;
  };
  const Case cases[] = {
      {"go", "function go(v) { out = v; }"},
      {"escape", "function escape(v) { out = v; }"},
      {"initialize", "function initialize(v) { if (v !== undefined) out = v; }"},
      {"grün", "function grün(v) { out = v; }"},
      {"$go_2", "var $go_2 = function (v) { out = v; };"},
      {"set-x", "this['set-x'] = function (v) { out = v; };"},
      {"delete", "this['delete'] = function (v) { out = v; };"},
      {"later", "function initialize() { later = function (v) { out = v; }; }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptWorld w;
    ASSERT_TRUE(w.load(Script("S", "eventIn SFInt32 " + c.name + " eventOut SFInt32 out", c.define)))
        << w.messages();
    ASSERT_TRUE(w.world->sendEvent(w.node("S"), c.name, FieldValue(SFInt32(7)))) << w.messages();
    EXPECT_EQ(w.value<SFInt32>("S", "out"), 7) << w.messages();
    EXPECT_EQ(w.world->console().count(Severity::Warning) + w.errors(), 0u) << w.messages();
  }
}

// eventsProcessed is called after the events of a cascade when the script has one
// then, whenever its calls made or dropped it.
TEST(ScriptScopes, EventsProcessedMadeOrDroppedByTheScriptCounts) {
  ScriptWorld w;
  ASSERT_TRUE(w.load(Script("S", "eventIn SFInt32 set eventOut SFInt32 ends",
                            "var n = 0;\n"
                            "function set(v) {\n"
                            "  if (v === 1) eventsProcessed = function () { ends = ++n; };\n"
                            "  if (v === 2) eventsProcessed = null;\n"
                            "  if (v === 3) this.eventsProcessed = function () { ends = n += 10; };\n"
                            "}\n")));
  auto send = [&](int v) {
    w.world->sendEvent(w.node("S"), "set", FieldValue(SFInt32(v)));
    return w.value<SFInt32>("S", "ends");
  };
  EXPECT_EQ(send(0), 0);
  EXPECT_EQ(send(1), 1) << "made in this cascade, called at its end";
  EXPECT_EQ(send(0), 2);
  EXPECT_EQ(send(2), 2) << "dropped";
  EXPECT_EQ(send(0), 2);
  EXPECT_EQ(send(3), 12) << "set on the script's object";
  EXPECT_EQ(w.errors(), 0u) << w.messages();
}

// The budgets stay per script in a shared engine: the script that keeps what it
// allocates is stopped for good, the one beside it goes on, and so does one that
// joins the world later.
TEST(ScriptScopes, ScriptStoppedForItsMemoryTakesNoOtherAlong) {
  ScriptLimits limits;
  limits.callTimeMs = 20000;
  limits.callMemoryBytes = std::size_t(96) << 20;
  limits.scriptMemoryBytes = std::size_t(160) << 20;
  ScriptWorld w(limits);
  ASSERT_TRUE(
      w.load("DEF G Group { }\n" +
             Script("Grow", "eventIn SFInt32 go eventOut SFInt32 out",
                    "var kept = [];\n"
                    "function go(v) { for (var i = 0; i < 256; i++) kept.push('y'.repeat(16384) + i);"
                    " out = kept.length; }\n") +
             Script("Fine", "eventIn SFInt32 go eventOut SFInt32 out field SFNode g USE G directOutput TRUE",
                    "function go(v) { out = v; if (v === 100) g.addChildren = Browser.createVrmlFromString("
                    "'DEF Late Script { eventOut SFInt32 ready url \"javascript: function initialize() { "
                    "ready = 7; }\" }'); }")));
  for (int i = 1; i <= 60; ++i) {
    w.world->sendEvent(w.node("Grow"), "go", FieldValue(SFInt32(i)));
    w.world->sendEvent(w.node("Fine"), "go", FieldValue(SFInt32(i)));
    ASSERT_EQ(w.value<SFInt32>("Fine", "out"), i) << w.messages();
  }
  EXPECT_TRUE(w.hasMessage("the script was stopped for good: it made the program grow")) << w.messages();
  EXPECT_EQ(w.errors(), 1u) << w.messages();
  EXPECT_LT(w.value<SFInt32>("Grow", "out"), 60 * 256);
  w.world->sendEvent(w.node("Fine"), "go", FieldValue(SFInt32(100)));
  w.world->advanceTo(1);
  MFNode late = w.value<MFNode>("G", "children");
  ASSERT_EQ(late.size(), 1u) << w.messages();
  EXPECT_EQ(*late[0]->get<SFInt32>("ready"), 7) << w.messages();
  EXPECT_EQ(w.engine.setUpCount(), 1u);
}

// Scripts of another world, of the same world loaded again, and of a file from
// another origin than the world's (an Inline from another site) cannot change what
// the world's scripts see through the language's shared objects.
TEST(ScriptEngines, WorldsAndOtherOriginsGetEnginesOfTheirOwn) {
  const std::string tamper =
      "function initialize() {\n"
      "  Array.prototype.join = function () { return 'tampered'; };\n"
      "  Object.prototype.tampered = true;\n"
      "  Math.floor = function () { return -1; };\n"
      "}\n";
  const std::string probe =
      "function go() {\n"
      "  seen = [[1, 2].join('-'), typeof ({}).tampered, Math.floor(2.5)].join(' ');\n"
      "}\n";
  const std::string clean = "1-2 undefined 2";
  EcmaScriptEngine engine;
  auto world = [&](const std::string& body) {
    auto w = std::make_unique<World>();
    w->setScriptEngine(&engine);
    EXPECT_TRUE(w->loadString("#VRML V2.0 utf8\n" + body, "file:///test/world.wrl"));
    w->advanceTo(0);
    return w;
  };
  auto seen = [](World& w) {
    w.sendEvent(w.findNode("P"), "go", FieldValue(true));
    SFString* s = w.findNode("P")->get<SFString>("seen");
    return s ? *s : std::string("(none)");
  };
  const std::string probeScript = Script("P", "eventIn SFBool go eventOut SFString seen", probe);

  // Another world with the same engine object.
  auto first = world(Script("T", "", tamper));
  auto second = world(probeScript);
  EXPECT_EQ(seen(*second), clean);
  EXPECT_EQ(engine.setUpCount(), 2u);

  // The same World loaded again.
  first->loadString("#VRML V2.0 utf8\n" + probeScript, "file:///test/world.wrl");
  first->advanceTo(1);
  EXPECT_EQ(seen(*first), clean);
  EXPECT_EQ(engine.setUpCount(), 3u);

  // Files of other origins join the world (as an Inline's content does); a file of the
  // world's origin shares its engine.
  auto third = world("DEF G Group { }\n" + probeScript);
  std::size_t before = engine.setUpCount();
  for (const char* origin : {"http://other.example/inline.wrl", "https://other.example/inline.wrl",
                             "http://other.example:8080/inline.wrl", "data:model/vrml,x"}) {
    MFNode nodes = third->createVrmlFromString(Script("T", "", tamper), origin);
    ASSERT_EQ(nodes.size(), 1u);
    third->sendEvent(third->findNode("G"), "addChildren", FieldValue(nodes));
  }
  MFNode local =
      third->createVrmlFromString(Script("L", "eventOut SFBool ran", "function initialize() { ran = true; }"),
                                  "file:///elsewhere/inline.wrl");
  third->sendEvent(third->findNode("G"), "addChildren", FieldValue(local));
  third->advanceTo(1);
  ASSERT_EQ(third->findNode("G")->get<MFNode>("children")->size(), 5u);
  EXPECT_EQ(*local[0]->get<SFBool>("ran"), true);
  EXPECT_EQ(seen(*third), clean);
  EXPECT_EQ(engine.setUpCount(), before + 4) << "one engine per other origin, none for the local file";
  EXPECT_EQ(third->console().count(Severity::Error), 0u);
}

TEST(ScriptEngines, OriginOfAScriptsFile) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://Example.ORG/a/b.wrl", "http://example.org"},
      {"http://example.org:80/b.wrl", "http://example.org"},
      {"http://example.org:8080/b.wrl", "http://example.org:8080"},
      {"https://user@example.org/b.wrl?x#y", "https://example.org"},
      {"https://example.org:443", "https://example.org"},
      {"HTTPS://[::1]:9000/b.wrl", "https://::1:9000"},
      {"ftp://example.org/b.wrl", "ftp://example.org"},
      {"file:///home/me/b.wrl", "file:"},
      {"/home/me/b.wrl", "file:"},
      {"C:/scenes/b.wrl", "file:"},
      {"data:model/vrml,x", "data:model/vrml,x"},
      {"", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(script::OriginOf(url), origin) << url;
}

}  // namespace
}  // namespace pavonix::testing
