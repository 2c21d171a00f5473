// The event model and time: TimeSensor, interpolators, cascades, loops, fan-in.
#include <cmath>
#include <limits>
#include <vector>

#include "test_util.h"

namespace pavonix {
namespace {

using test::RecordingEngine;
using test::TestWorld;

std::string Chain(bool loop) {
  return std::string("DEF T Transform {}\n"
                     "DEF TS TimeSensor { cycleInterval 1 loop ") +
         (loop ? "TRUE" : "FALSE") +
         " }\n"
         "DEF PI PositionInterpolator { key [0 1] keyValue [1 0 0, 5 2 0] }\n"
         "ROUTE TS.fraction_changed TO PI.set_fraction\n"
         "ROUTE PI.value_changed TO T.set_translation\n";
}

TEST(TimeChain, TranslationAtHostTimesFollowsTheStandard) {
  // fraction = (t - startTime) / cycleInterval, wrapped into (0, 1] while looping;
  // value = keyValue[0] + fraction * (keyValue[1] - keyValue[0]).
  struct Case {
    double t;
    float xLoop, xOnce;
    bool activeLoop, activeOnce;
  };
  const Case cases[] = {
      {0, 1, 1, true, true},      {0.25, 2, 2, true, true}, {0.5, 3, 3, true, true},
      {1, 5, 5, true, false},     // end of the first cycle: fraction 1; a single cycle stops
      {2.5, 3, 5, true, false},   // looping: halfway through the third cycle
  };
  for (bool loop : {true, false}) {
    TestWorld tw(Chain(loop));
    ASSERT_EQ(test::Errors(tw.world), 0u) << test::Messages(tw.world);
    auto* t = tw.node<TransformNode>("T");
    auto* ts = tw.node<TimeSensorNode>("TS");
    ASSERT_TRUE(t && ts);
    for (const Case& c : cases) {
      tw.world.advanceTo(c.t);
      float want = loop ? c.xLoop : c.xOnce;
      SCOPED_TRACE("loop " + std::to_string(loop) + " t " + std::to_string(c.t));
      EXPECT_FLOAT_EQ(t->translation.x, want);
      EXPECT_FLOAT_EQ(t->translation.y, (want - 1) / 2);
      EXPECT_EQ(ts->isActive, loop ? c.activeLoop : c.activeOnce);
    }
  }
}

TEST(TimeChain, SameTimesGiveSameResultsAndNoClockIsRead) {
  std::vector<float> first, second;
  for (auto* out : {&first, &second}) {
    TestWorld tw(Chain(true));
    for (double t : {3.0, 3.1, 3.3, 3.7, 4.05}) {
      tw.world.advanceTo(t);
      out->push_back(tw.node<TransformNode>("T")->translation.x);
    }
  }
  EXPECT_EQ(first, second);
  // 3.3 is 0.3 into a cycle: 1 + 0.3 * 4.
  EXPECT_NEAR(first[2], 2.2f, 1e-5);
}

TEST(TimeSensor, ALoopThatStartedLongBeforeTheWorldBeginsACycleOnItsFirstTick) {
  // The world's first time is a whole number of cycles after startTime 0 (a host's
  // origin at a midnight): the first tick is fraction 0, the ends of later cycles 1.
  struct Case {
    double t;
    float x;
  };
  const double origin = 946684800;
  const Case cases[] = {{origin, 1}, {origin + 0.5, 3}, {origin + 1, 5}, {origin + 1.25, 2}, {origin + 3, 5}};
  TestWorld tw(Chain(true));
  auto* t = tw.node<TransformNode>("T");
  auto* ts = tw.node<TimeSensorNode>("TS");
  ASSERT_TRUE(t && ts);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t - origin);
    tw.world.advanceTo(c.t);
    EXPECT_FLOAT_EQ(t->translation.x, c.x);
    EXPECT_TRUE(ts->isActive);
  }
  // A single cycle (loop FALSE) that began at 0 is long over: nothing moves.
  TestWorld once(Chain(false));
  once.world.advanceTo(origin);
  once.world.advanceTo(origin + 0.5);
  EXPECT_FALSE(once.node<TimeSensorNode>("TS")->isActive);
  EXPECT_FLOAT_EQ(once.node<TransformNode>("T")->translation.x, 0);
}

TEST(TimeSensor, StopTimeEnabledAndStartTimeWhileActive) {
  TestWorld tw(
      "DEF TS TimeSensor { cycleInterval 2 loop TRUE startTime 10 stopTime 13 }\n"
      "DEF S Script { eventIn SFFloat f eventIn SFBool active eventIn SFTime cycle }\n"
      "ROUTE TS.fraction_changed TO S.f\n"
      "ROUTE TS.isActive TO S.active\n"
      "ROUTE TS.cycleTime TO S.cycle\n");
  RecordingEngine& eng = tw.useEngine();
  auto* ts = tw.node<TimeSensorNode>("TS");
  tw.world.advanceTo(9);  // before startTime: nothing
  EXPECT_FALSE(ts->isActive);
  EXPECT_TRUE(eng.events("f").empty());
  tw.world.advanceTo(10);
  EXPECT_TRUE(ts->isActive);
  ASSERT_EQ(eng.events("cycle").size(), 1u);
  EXPECT_DOUBLE_EQ(std::get<double>(eng.events("cycle")[0].value), 10);
  // startTime changes are ignored while active.
  tw.world.sendEvent(ts, "set_startTime", FieldValue(SFTime(0)));
  EXPECT_DOUBLE_EQ(ts->startTime, 10);
  tw.world.advanceTo(12.5);  // second cycle began: a cycleTime event
  EXPECT_EQ(eng.events("cycle").size(), 2u);
  EXPECT_FLOAT_EQ(ts->fraction_changed, 0.25f);
  tw.world.advanceTo(14);  // past stopTime: final fraction at stopTime (13 = 1.5 cycles)
  EXPECT_FALSE(ts->isActive);
  EXPECT_FLOAT_EQ(std::get<float>(eng.events("f").back().value), 0.5f);
  auto act = eng.events("active");
  ASSERT_EQ(act.size(), 2u);
  EXPECT_FALSE(std::get<bool>(act[1].value));
  EXPECT_DOUBLE_EQ(act[1].time, 14);

  // Disabling a running sensor stops it at once.
  TestWorld tw2("DEF TS TimeSensor { loop TRUE }");
  auto* ts2 = tw2.node<TimeSensorNode>("TS");
  tw2.world.advanceTo(100);
  EXPECT_TRUE(ts2->isActive);
  tw2.world.sendEvent(ts2, "set_enabled", FieldValue(false));
  EXPECT_FALSE(ts2->isActive);
  float before = ts2->fraction_changed;
  tw2.world.advanceTo(100.5);
  EXPECT_FLOAT_EQ(ts2->fraction_changed, before);
}

TEST(TimeSensor, ARunBetweenTwoFramesStillDeliversItsEnd) {
  // Frames at 1 s apart; the sensor runs from 10.2 to 10.7 between two of them.
  TestWorld tw(
      "DEF TS TimeSensor { startTime 10.2 cycleInterval 0.5 }\n"
      "DEF T Transform {}\n"
      "DEF P PositionInterpolator { key [0 1] keyValue [0 0 0, 1 0 0] }\n"
      "ROUTE TS.fraction_changed TO P.set_fraction\n"
      "ROUTE P.value_changed TO T.set_translation\n");
  auto* t = tw.node<TransformNode>("T");
  auto* ts = tw.node<TimeSensorNode>("TS");
  tw.world.advanceTo(10);
  EXPECT_FLOAT_EQ(t->translation.x, 0);
  tw.world.advanceTo(11);
  EXPECT_FLOAT_EQ(t->translation.x, 1);
  EXPECT_FALSE(ts->isActive);
  // A run that ended before the world started stays silent.
  TestWorld late("DEF TS TimeSensor { startTime 1 } DEF S Script { eventIn SFFloat f }\n"
                 "ROUTE TS.fraction_changed TO S.f\n");
  RecordingEngine& eng = late.useEngine();
  late.world.advanceTo(100);
  late.world.advanceTo(101);
  EXPECT_TRUE(eng.events("f").empty());
}

TEST(MediaNodes, ActiveFromStartTimeForTheirDuration) {
  TestWorld tw(
      "DEF A AudioClip { startTime 2 pitch 2 }\n"
      "DEF M MovieTexture { startTime 2 loop TRUE speed 0.5 }\n");
  auto* a = tw.node<AudioClipNode>("A");
  auto* m = tw.node<MovieTextureNode>("M");
  tw.world.advanceTo(1);
  EXPECT_FALSE(a->isActive);
  tw.world.advanceTo(2.5);
  EXPECT_TRUE(a->isActive);
  EXPECT_TRUE(m->isActive);
  a->setDuration(4);  // plays 4 s of sound at twice the speed: until 4
  m->setDuration(10);
  EXPECT_DOUBLE_EQ(a->duration_changed, 4);
  EXPECT_DOUBLE_EQ(m->mediaTime(2.5), 0.25);
  EXPECT_DOUBLE_EQ(a->mediaTime(3), 2);
  tw.world.advanceTo(4);
  EXPECT_FALSE(a->isActive);
  EXPECT_TRUE(m->isActive);  // looping
  EXPECT_DOUBLE_EQ(m->mediaTime(24), 1);  // 11 s of media at half speed, wrapped at 10
  tw.world.sendEvent(m, "set_startTime", FieldValue(SFTime(30)));  // ignored while active
  EXPECT_DOUBLE_EQ(m->startTime, 2);
  tw.world.sendEvent(m, "set_stopTime", FieldValue(SFTime(5)));
  tw.world.advanceTo(5);
  EXPECT_FALSE(m->isActive);
  EXPECT_DOUBLE_EQ(m->mediaTime(5), 0);
}

// When the world's time-dependent nodes next have work, seen from a host time.
TEST(NextWake, RunningNowWaitingAtTheirStartOtherwiseNever) {
  constexpr double kNever = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    const char* scene;
    std::vector<double> advances;  // host times the world ran at before the question
    double now;
    double wake;
  };
  const Case cases[] = {
      {"no time-dependent nodes", "Group {}", {0}, 0, kNever},
      {"before the first advance, any enabled one may start", "TimeSensor { startTime 50 }", {}, 3, 3},
      {"before the first advance, a disabled one waits for nothing",
       "TimeSensor { enabled FALSE }", {}, 3, kNever},
      {"running", "TimeSensor { loop TRUE }", {0, 1}, 1, 1},
      {"waiting for its start", "TimeSensor { startTime 10 }", {1}, 1, 10},
      {"a stop time not after the start does not count", "TimeSensor { startTime 10 stopTime 5 }",
       {1}, 1, 10},
      {"its one cycle is over", "TimeSensor { cycleInterval 1 }", {0, 0.5, 2}, 2, kNever},
      {"disabled while it would run", "TimeSensor { enabled FALSE loop TRUE }", {0, 1}, 1, kNever},
      {"its start is past and nothing started it", "TimeSensor { startTime 0 stopTime 1 }",
       {2}, 2, kNever},
      {"the earliest start of several",
       "TimeSensor { startTime 7 } TimeSensor { startTime 4 } TimeSensor { startTime 9 }", {1}, 1, 4},
      {"a running one before one that waits",
       "TimeSensor { startTime 7 } TimeSensor { loop TRUE }", {0, 1}, 1, 1},
      {"a sound clip waiting", "Sound { source AudioClip { startTime 3 } }", {1}, 1, 3},
      {"a sound clip playing", "Sound { source AudioClip { loop TRUE } }", {0, 1}, 1, 1},
      {"a movie waiting", "Shape { appearance Appearance { texture MovieTexture { startTime 6 } } }",
       {1}, 1, 6},
      {"inside a prototype's body",
       "PROTO Clock [ field SFTime start 0 ] { TimeSensor { startTime IS start } }\n"
       "Clock { start 8 }",
       {1}, 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestWorld tw(c.scene);
    ASSERT_EQ(test::Errors(tw.world), 0u) << test::Messages(tw.world);
    for (double t : c.advances) tw.world.advanceTo(t);
    EXPECT_EQ(tw.world.nextWake(c.now), c.wake);
  }
}

TEST(NextWake, FollowsEventsAndTheEndOfTheRun) {
  TestWorld tw("DEF TS TimeSensor { cycleInterval 2 startTime 5 }\n");
  auto* ts = tw.node<TimeSensorNode>("TS");
  tw.world.advanceTo(1);
  EXPECT_EQ(tw.world.nextWake(1), 5);
  tw.world.sendEvent(ts, "set_startTime", FieldValue(SFTime(3)));  // earlier now
  EXPECT_EQ(tw.world.nextWake(1), 3);
  tw.world.advanceTo(3.5);
  EXPECT_EQ(tw.world.nextWake(3.5), 3.5);  // running
  tw.world.advanceTo(6);                   // its one cycle ended at 5
  EXPECT_EQ(tw.world.nextWake(6), std::numeric_limits<double>::infinity());
  // A node added by an event joins the world's list.
  MFNode made = tw.world.createVrmlFromString("TimeSensor { startTime 20 }");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(tw.world.nextWake(6), 20);
}

TEST(Interpolators, ValuesAsTheStandardDefines) {
  TestWorld tw(
      "DEF SI ScalarInterpolator { key [0 0.5 1] keyValue [0 10 0] }\n"
      "DEF CI ColorInterpolator { key [0 1] keyValue [1 0 0, 0 0 1] }\n"
      "DEF OI OrientationInterpolator { key [0 1] keyValue [0 1 0 0.5, 0 1 0 6.0] }\n"
      "DEF NI NormalInterpolator { key [0 1] keyValue [1 0 0, 0 2 0, 0 1 0, 0 0 3] }\n"
      "DEF KI CoordinateInterpolator { key [0 1] keyValue [0 0 0, 1 1 1, 2 0 0, 3 3 3] }\n");
  ASSERT_EQ(test::Errors(tw.world), 0u) << test::Messages(tw.world);
  auto send = [&](const char* n, float f) { tw.world.sendEvent(tw.world.findNode(n), "set_fraction", FieldValue(f)); };

  send("SI", 0.25f);
  EXPECT_FLOAT_EQ(tw.node<ScalarInterpolatorNode>("SI")->value_changed, 5);
  send("SI", -3);  // before the first key: the first value
  EXPECT_FLOAT_EQ(tw.node<ScalarInterpolatorNode>("SI")->value_changed, 0);
  send("SI", 0.5f);
  EXPECT_FLOAT_EQ(tw.node<ScalarInterpolatorNode>("SI")->value_changed, 10);

  // Colours interpolate in HSV: red (hue 0) to blue (hue 240) goes the short way
  // through magenta; a quarter of the way is hue 330: (1, 0, 0.5).
  send("CI", 0.25f);
  SFColor c = tw.node<ColorInterpolatorNode>("CI")->value_changed;
  EXPECT_NEAR(c.r, 1, 1e-5);
  EXPECT_NEAR(c.g, 0, 1e-5);
  EXPECT_NEAR(c.b, 0.5, 1e-5);

  // 0.5 rad to 6.0 rad about +Y: the short way goes back through 0 (|6.0 - 0.5| > pi),
  // a turn of 2*pi - 5.5 = 0.783 rad; halfway is 0.5 - 0.392 = 0.108 rad.
  send("OI", 0.5f);
  SFRotation r = tw.node<OrientationInterpolatorNode>("OI")->value_changed;
  double signedAngle = r.y >= 0 ? r.angle : -r.angle;
  double expect = 0.5 - (2 * M_PI - 5.5) / 2;
  EXPECT_NEAR(std::remainder(signedAngle - expect, 2 * M_PI), 0, 1e-4);
  EXPECT_NEAR(std::fabs(r.y), 1, 1e-5);

  // Normals: spherical interpolation, unit length out even for non-unit keys.
  send("NI", 0.5f);
  const MFVec3f& nv = tw.node<NormalInterpolatorNode>("NI")->value_changed;
  ASSERT_EQ(nv.size(), 2u);
  EXPECT_NEAR(nv[0].x, std::sqrt(0.5), 1e-5);
  EXPECT_NEAR(nv[0].y, std::sqrt(0.5), 1e-5);
  EXPECT_NEAR(std::sqrt(nv[1].y * nv[1].y + nv[1].z * nv[1].z), 1, 1e-5);

  send("KI", 0.5f);
  const MFVec3f& kv = tw.node<CoordinateInterpolatorNode>("KI")->value_changed;
  ASSERT_EQ(kv.size(), 2u);
  EXPECT_EQ(kv[0], (SFVec3f{1, 0, 0}));
  EXPECT_EQ(kv[1], (SFVec3f{2, 2, 2}));
}

TEST(Cascade, LoopsBreakAtOneEventPerEventOut) {
  // A and B feed each other; an outside event runs once around and stops.
  TestWorld tw(
      "DEF A Transform {}\n"
      "DEF B Transform {}\n"
      "DEF S Script { eventIn SFVec3f seenA eventIn SFVec3f seenB }\n"
      "ROUTE A.translation_changed TO B.set_translation\n"
      "ROUTE B.translation_changed TO A.set_translation\n"
      "ROUTE A.translation_changed TO S.seenA\n"
      "ROUTE B.translation_changed TO S.seenB\n");
  RecordingEngine& eng = tw.useEngine();
  tw.world.advanceTo(1);
  ASSERT_TRUE(tw.world.sendEvent(tw.world.findNode("A"), "set_translation", FieldValue(SFVec3f{1, 2, 3})));
  EXPECT_EQ(eng.events("seenA").size(), 1u);
  EXPECT_EQ(eng.events("seenB").size(), 1u);
  EXPECT_EQ(tw.node<TransformNode>("B")->translation, (SFVec3f{1, 2, 3}));
  // A later event (a new cascade) goes around once more.
  tw.world.sendEvent(tw.world.findNode("B"), "set_translation", FieldValue(SFVec3f{4, 5, 6}));
  EXPECT_EQ(eng.events("seenA").size(), 2u);
  EXPECT_EQ(eng.events("seenB").size(), 2u);
  EXPECT_EQ(tw.node<TransformNode>("A")->translation, (SFVec3f{4, 5, 6}));
}

TEST(Cascade, FanInAndFanOutDeliverEveryEvent) {
  TestWorld tw(
      "DEF T1 TimeSensor { loop TRUE cycleInterval 4 }\n"
      "DEF T2 TimeSensor { loop TRUE cycleInterval 8 }\n"
      "DEF P1 PositionInterpolator { key [0 1] keyValue [0 0 0, 4 0 0] }\n"
      "DEF P2 PositionInterpolator { key [0 1] keyValue [0 0 0, 0 8 0] }\n"
      "DEF S Script { eventIn SFFloat f eventIn SFVec3f v }\n"
      "ROUTE T1.fraction_changed TO S.f\n"
      "ROUTE T2.fraction_changed TO S.f\n"
      "ROUTE T1.fraction_changed TO P1.set_fraction\n"
      "ROUTE T1.fraction_changed TO P2.set_fraction\n"
      "ROUTE P1.value_changed TO S.v\n"
      "ROUTE P2.value_changed TO S.v\n");
  RecordingEngine& eng = tw.useEngine();
  tw.world.advanceTo(1);
  auto f = eng.events("f");
  ASSERT_EQ(f.size(), 2u);  // both sensors, same timestamp
  EXPECT_DOUBLE_EQ(f[0].time, 1);
  EXPECT_DOUBLE_EQ(f[1].time, 1);
  std::vector<float> got{std::get<float>(f[0].value), std::get<float>(f[1].value)};
  std::sort(got.begin(), got.end());
  EXPECT_FLOAT_EQ(got[0], 0.125f);
  EXPECT_FLOAT_EQ(got[1], 0.25f);
  auto v = eng.events("v");
  ASSERT_EQ(v.size(), 2u);  // fan-out of T1 to both interpolators, fan-in at S.v
  // eventsProcessed once, after the script's events of the cascade.
  int processed = 0;
  for (const auto& c : eng.calls) processed += c.what == "processed";
  EXPECT_EQ(processed, 1);
  EXPECT_EQ(eng.calls.back().what, "processed");
}

TEST(Cascade, ScriptEventOutsJoinTheCascade) {
  TestWorld tw(
      "DEF G Group {}\n"
      "DEF S Script { eventIn SFBool go eventOut MFNode made eventOut SFInt32 n }\n"
      "DEF W Switch { choice [ Group {} Group {} ] }\n"
      "ROUTE S.made TO G.addChildren\n"
      "ROUTE S.n TO W.set_whichChoice\n");
  RecordingEngine& eng = tw.useEngine();
  eng.onEvent = [&](ScriptNode& s, int, const FieldValue&) {
    s.sendEventOut("made", FieldValue(MFNode{BuiltinNodeType(NodeKind::Box).create()}));
    s.sendEventOut("n", FieldValue(SFInt32(1)));
  };
  tw.world.advanceTo(0);
  ASSERT_EQ(eng.calls.size(), 1u);
  EXPECT_EQ(eng.calls[0].what, "init");
  auto* g = tw.node<GroupNode>("G");
  auto* w = tw.node<SwitchNode>("W");
  std::uint64_t rev = g->revision();
  tw.world.sendEvent(tw.world.findNode("S"), "go", FieldValue(true));
  ASSERT_EQ(g->children.size(), 1u);
  EXPECT_EQ(g->children[0]->kind(), NodeKind::Box);
  EXPECT_EQ(g->children[0]->world(), &tw.world);  // a script's node joins the world when added
  EXPECT_GT(g->revision(), rev);
  EXPECT_EQ(w->chosen(), w->choice[1].get());
  // Nodes a script makes join the world when added, so their own events run.
  MFNode made = tw.world.createVrmlFromString(
      "DEF Spin TimeSensor { loop TRUE } DEF Mover Transform {}\n"
      "DEF I PositionInterpolator { key [0 1] keyValue [0 0 0, 2 0 0] }\n"
      "ROUTE Spin.fraction_changed TO I.set_fraction ROUTE I.value_changed TO Mover.set_translation");
  ASSERT_EQ(made.size(), 3u);
  tw.world.sendEvent(g, "addChildren", FieldValue(MFNode{made[1]}));
  tw.world.advanceTo(0.5);
  EXPECT_FLOAT_EQ(As<TransformNode>(made[1])->translation.x, 1);
}

}  // namespace
}  // namespace pavonix
