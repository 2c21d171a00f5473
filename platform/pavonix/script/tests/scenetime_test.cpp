// What scripts see of time and chance: Date answers the world's time in UTC whatever
// the machine's zone, and Math.random draws the world's seeded sequence, so a scene
// gives the same results in every run and on every machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "script_world.h"

namespace pavonix::testing {
namespace {

std::string Script(const std::string& name, const std::string& interface, const std::string& source) {
  return "DEF " + name + " Script {\n" + interface + "\nurl \"" + VrmlQuote("javascript:\n" + source) +
         "\" }\n";
}

// A zone far from UTC (with a half hour) for the length of a test.
class ForeignZone {
 public:
  explicit ForeignZone(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ForeignZone() {
    if (had_) ::setenv("TZ", old_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(SceneTime, DateAnswersTheWorldsTimeInUtcWhateverTheMachinesZone) {
  for (const char* zone : {"UTC", "America/St_Johns", "Asia/Kathmandu"}) {
    SCOPED_TRACE(zone);
    ForeignZone tz(zone);
    ScriptWorld w;
    ASSERT_TRUE(w.load(
        Script("S", "eventIn SFBool ask eventOut SFString seen",
               "function ask() {\n"
               "  var d = new Date();\n"
               "  seen = [Date.now(), d.getTime(), d.getFullYear(), d.getMonth(), d.getDate(),\n"
               "          d.getHours(), d.getMinutes(), d.getSeconds(), d.getMilliseconds(),\n"
               "          d.getTimezoneOffset(), d instanceof Date, d.constructor === Date,\n"
               "          new Date(2000, 0, 1, 6).getTime(), Date.parse('2000-01-01T06:00:00'),\n"
               "          Date.parse('2000-01-01T06:00:00Z'), new Date('2000-01-01').getTime(),\n"
               "          new Date(d).getTime() === d.getTime(), typeof Date(), d.toString()].join('|');\n"
               "}\n")))
        << w.messages();
    w.world->advanceTo(946684800 + 3723.25);  // 2000-01-01 01:02:03.250 UTC
    ASSERT_TRUE(w.world->sendEvent(w.node("S"), "ask", FieldValue(true)));
    EXPECT_EQ(w.value<SFString>("S", "seen"),
              "946688523250|946688523250|2000|0|1|1|2|3|250|0|true|true|"
              "946706400000|946706400000|946706400000|946684800000|true|string|"
              "Sat Jan 1 01:02:03 2000 GMT")
        << w.messages();
    EXPECT_EQ(w.errors(), 0u) << w.messages();
  }
}

// Three numbers from each of two scripts, in the order the events reach them.
std::string Draws(ScriptWorld& w) {
  const std::string source =
      "function initialize() { out = new MFFloat(Math.random(), Math.random(), Math.random()); }\n";
  EXPECT_TRUE(
      w.load(Script("A", "eventOut MFFloat out", source) + Script("B", "eventOut MFFloat out", source)))
      << w.messages();
  std::string text;
  for (const char* name : {"A", "B"})
    for (float f : w.value<MFFloat>(name, "out")) text += std::to_string(f) + " ";
  return text;
}

TEST(SceneTime, MathRandomDrawsTheWorldsSeededSequence) {
  ScriptWorld first, second;
  const std::string a = Draws(first);
  EXPECT_EQ(Draws(second), a);  // another world, another run: the same numbers
  EXPECT_EQ(Draws(first), a);   // a load starts the sequence again
  // The six numbers are one sequence (no two scripts repeat each other), all in [0, 1).
  const MFFloat& x = first.value<MFFloat>("A", "out");
  const MFFloat& y = first.value<MFFloat>("B", "out");
  ASSERT_EQ(x.size(), 3u);
  ASSERT_EQ(y.size(), 3u);
  EXPECT_NE(x, y);
  for (const MFFloat* list : {&x, &y})
    for (float f : *list) {
      EXPECT_GE(f, 0.f);
      EXPECT_LT(f, 1.f);
    }
  ScriptWorld other;
  other.world->setRandomSeed(42);
  const std::string b = Draws(other);
  EXPECT_NE(b, a);
  ScriptWorld again;
  again.world->setRandomSeed(42);
  EXPECT_EQ(Draws(again), b);
}

// Scripts from a file of another origin run in an engine of their own; they still
// draw from the world's one sequence and see the world's time, so the numbers of a
// world do not depend on which engine a script runs in.
TEST(SceneTime, ScriptsOfEveryEngineOfAWorldShareItsTimeAndNumbers) {
  const std::string source =
      "function initialize() { out = new MFFloat(Math.random(), Math.random(), Date.now() / 1000); }\n";
  auto run = [&](EcmaScriptEngine& engine) {
    World world;
    world.setScriptEngine(&engine);
    EXPECT_TRUE(
        world.loadString("#VRML V2.0 utf8\nDEF G Group { }\n" + Script("A", "eventOut MFFloat out", source),
                         "file:///test/world.wrl"));
    MFNode other = world.createVrmlFromString(Script("B", "eventOut MFFloat out", source),
                                              "http://other.example/inline.wrl");
    world.sendEvent(world.findNode("G"), "addChildren", FieldValue(other));
    world.advanceTo(12.5);
    MFFloat a = *world.findNode("A")->get<MFFloat>("out");
    MFFloat b = *other[0]->get<MFFloat>("out");
    EXPECT_EQ(world.console().count(Severity::Error), 0u);
    return std::make_pair(a, b);
  };
  EcmaScriptEngine first, second;
  auto [a, b] = run(first);
  EXPECT_EQ(first.setUpCount(), 2u) << "the other origin has an engine of its own";
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(a[2], 12.5f);
  EXPECT_EQ(b[2], 12.5f);
  // One sequence: four different numbers, and the same four in another run.
  EXPECT_NE(a[0], b[0]);
  EXPECT_NE(a[1], b[1]);
  EXPECT_NE(a[0], a[1]);
  auto again = run(second);
  EXPECT_EQ(again.first, a);
  EXPECT_EQ(again.second, b);
}

}  // namespace
}  // namespace pavonix::testing
