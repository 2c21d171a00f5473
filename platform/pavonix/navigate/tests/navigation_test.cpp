// The camera: walking into walls, gravity and steps, flying, examining, the camera
// commands, viewpoint bindings, the bound NavigationInfo's words, determinism.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "nav_fixture.h"

namespace pavonix {
namespace {

using testing::NavScene;

// A floor at y = 0 and a wall whose front face is at z = 0.
std::string WallWorld(const std::string& nav, const std::string& viewpoint = "0 1.6 6") {
  return nav + "\nViewpoint { position " + viewpoint + " }\n"
         "Transform { translation 0 -0.5 0 children Shape { geometry Box { size 40 1 40 } } }\n"
         "Transform { translation 0 2 -0.5 children Shape { geometry Box { size 40 4 1 } } }\n";
}

TEST(Navigation, WalkIntoWallStopsAtAvatarSizeDistance) {
  struct Case {
    const char* avatar;
    float radius;
    const char* type;
  };
  for (const Case& c : {Case{"0.25 1.6 0.75", 0.25f, "WALK"}, Case{"0.5 1.6 0.75", 0.5f, "WALK"},
                        Case{"1 1.6 0.5", 1.0f, "FLY"}}) {
    SCOPED_TRACE(c.avatar);
    NavScene s(WallWorld(std::string("NavigationInfo { type \"") + c.type + "\" speed 2 avatarSize [ " +
                         c.avatar + " ] }"));
    s.nav().keyPress(Navigator::Key::Up);
    s.run(5);  // 10 m at 2 m/s: far enough to reach the wall 6 m away
    s.nav().keyRelease(Navigator::Key::Up);
    Vec3 eye = s.eye();
    EXPECT_NEAR(eye.z, c.radius, 2e-3f);
    EXPECT_GE(eye.z, c.radius - 1e-5f);
    EXPECT_NEAR(eye.x, 0, 1e-4f);
    EXPECT_NEAR(eye.y, 1.6f, 1e-3f);
  }
}

TEST(Navigation, CollisionSwitchOffWalksThroughWalls) {
  NavScene s(WallWorld("NavigationInfo { type \"WALK\" speed 2 }"));
  s.nav().setCollision(false);
  s.nav().keyPress(Navigator::Key::Up);
  s.run(5);
  EXPECT_LT(s.eye().z, -3);
}

TEST(Navigation, WalkSlidesAlongAWallHitAtAnAngle) {
  NavScene s(WallWorld("NavigationInfo { type \"WALK\" speed 1 }"));
  // Heading 45 degrees to the left of the wall's normal.
  s.nav().setCamera({0, 1.6f, 1}, {0, 1, 0, 0.785398f});
  s.nav().keyPress(Navigator::Key::Up);
  s.run(3);
  Vec3 eye = s.eye();
  EXPECT_NEAR(eye.z, 0.25f, 2e-3f);
  EXPECT_LT(eye.x, -1.0f);  // kept going along the wall
}

TEST(Navigation, WalkFallsToTheGroundClimbsStepsAndStopsAtHighOnes) {
  NavScene s(
      "NavigationInfo { type \"WALK\" speed 1 avatarSize [ 0.25 1.6 0.75 ] }\n"
      "Viewpoint { position 0 6 10 }\n"
      "Transform { translation 0 -0.5 0 children Shape { geometry Box { size 40 1 40 } } }\n"
      // A step 0.5 high from z = 6 to z = 4, then a block 1.5 high from z = 2.
      "Transform { translation 0 0.25 5 children Shape { geometry Box { size 40 0.5 2 } } }\n"
      "Transform { translation 0 0.75 1 children Shape { geometry Box { size 40 1.5 2 } } }\n");
  s.run(1);
  EXPECT_NEAR(s.eye().y, 6, 1e-5f) << "the bound viewpoint's view until the user moves";
  s.nav().keyPress(Navigator::Key::Left);
  s.nav().keyRelease(Navigator::Key::Left);
  s.run(3);
  EXPECT_NEAR(s.eye().y, 1.6f, 1e-3f) << "fell onto the floor";
  s.nav().keyPress(Navigator::Key::Up);
  s.run(5);  // onto the step
  EXPECT_NEAR(s.eye().z, 5, 1e-3f);
  EXPECT_NEAR(s.eye().y, 2.1f, 1e-3f);
  s.run(5);  // down off the step again; the block is too high to step onto
  EXPECT_NEAR(s.eye().z, 2.25f, 2e-3f);
  EXPECT_NEAR(s.eye().y, 1.6f, 1e-3f);
}

TEST(Navigation, FlyHasNoGravityAndNoneDoesNotMove) {
  NavScene s(WallWorld("NavigationInfo { type \"FLY\" }", "0 5 20"));
  s.run(2);
  EXPECT_NEAR(s.eye().y, 5, 1e-5f);
  s.nav().keyPress(Navigator::Key::Up);
  s.run(1);
  EXPECT_NEAR(s.eye().z, 19, 1e-3f);
  ASSERT_TRUE(s.nav().setNavigationType("NONE"));
  s.run(1);
  EXPECT_NEAR(s.eye().z, 19, 1e-3f);
}

TEST(Navigation, WalkDragMovesForwardAndTurnsWithTheDragDistance) {
  NavScene s(WallWorld("NavigationInfo { type \"WALK\" speed 1 }", "0 1.6 10"));
  // Dragging a quarter of the view up walks forward at speed * 0.5 * 2.
  s.nav().pointerPress(Navigator::Button::Left, 50, 50);
  s.nav().pointerMove(50, 25);
  s.run(1);
  s.nav().pointerRelease(Navigator::Button::Left, 50, 25);
  EXPECT_NEAR(s.eye().z, 9, 1e-3f);
  s.run(1);
  EXPECT_NEAR(s.eye().z, 9, 1e-3f) << "stops when the button is released";
  // Dragging sideways turns and does not move.
  s.nav().pointerPress(Navigator::Button::Left, 50, 50);
  s.nav().pointerMove(100, 50);
  s.run(1);
  s.nav().pointerRelease(Navigator::Button::Left, 100, 50);
  Vec3 f = testing::Forward(s.nav().camera());
  EXPECT_NEAR(std::atan2(-f.x, -f.z), -1.0f, 1e-3f);  // turned right by 1 rad
  EXPECT_NEAR(s.eye().z, 9, 1e-3f);
}

TEST(Navigation, FlyStylesMoveTurnAndRollByTheDrag) {
  struct Case {
    const char* style;
    float dx, dy;  // drag in pixels for one second
    Vec3 eye;      // where the camera ends
    Vec3 forward, up;
  };
  const float c = std::cos(0.5f), s5 = std::sin(0.5f);
  for (const Case& k : {Case{"plan", 0, -25, {0, 0, 9}, {0, 0, -1}, {0, 1, 0}},
                        Case{"pan", 25, 0, {1, 0, 10}, {0, 0, -1}, {0, 1, 0}},
                        Case{"pan", 0, -25, {0, 1, 10}, {0, 0, -1}, {0, 1, 0}},
                        Case{"turn", 0, -25, {0, 0, 10}, {0, s5, -c}, {0, c, s5}},
                        Case{"roll", 25, 0, {0, 0, 10}, {0, 0, -1}, {s5, c, 0}}}) {
    SCOPED_TRACE(std::string(k.style) + " " + std::to_string(k.dx) + " " + std::to_string(k.dy));
    NavScene sc("NavigationInfo { type \"FLY\" }\nViewpoint { position 0 0 10 }\n");
    ASSERT_TRUE(sc.nav().setNavigationStyle(k.style));
    sc.nav().pointerPress(Navigator::Button::Left, 50, 50);
    sc.nav().pointerMove(50 + k.dx, 50 + k.dy);
    sc.run(1);
    sc.nav().pointerRelease(Navigator::Button::Left, 50 + k.dx, 50 + k.dy);
    CameraPose p = sc.nav().camera();
    Mat4 r = Mat4::Rotate(p.orientation);
    EXPECT_VEC3_NEAR(p.position, k.eye, 1e-3f);
    EXPECT_VEC3_NEAR(r.TransformVector({0, 0, -1}), k.forward, 1e-3f);
    EXPECT_VEC3_NEAR(r.TransformVector({0, 1, 0}), k.up, 1e-3f);
  }
}

TEST(Navigation, ExamineOrbitsAroundTheWorldsCenter) {
  NavScene s(
      "NavigationInfo { type \"EXAMINE\" }\nViewpoint { position 2 0 10 }\n"
      "Transform { translation 2 0 0 children Shape { geometry Box { } } }");
  Vec3 center{2, 0, 0};
  float before = Length(s.eye() - center);
  s.nav().pointerPress(Navigator::Button::Left, 50, 50);
  s.nav().pointerMove(100, 50);
  s.run(0.1);
  s.nav().pointerRelease(Navigator::Button::Left, 100, 50);
  Vec3 eye = s.eye();
  EXPECT_NEAR(Length(eye - center), before, 1e-3f);
  EXPECT_GT(std::fabs(eye.x - 2), 1.0f);
  // Still looking at the center.
  Vec3 f = testing::Forward(s.nav().camera());
  Vec3 to = Normalize(center - eye);
  EXPECT_GT(Dot(f, to), 0.99f);
}

TEST(Navigation, FitPutsTheWholeBoundingBoxInView) {
  const char* world =
      "NavigationInfo { type \"EXAMINE\" }\n"
      "Viewpoint { position 3 2 4 orientation 0 1 0 0.6 fieldOfView 0.6 }\n"
      "Transform { translation -20 0 0 children Shape { geometry Box { size 2 2 2 } } }\n"
      "Transform { translation 15 6 -30 children Shape { geometry Sphere { radius 3 } } }\n";
  for (auto [w, h] : {std::pair{100, 100}, std::pair{200, 80}, std::pair{60, 160}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    NavScene s(world);
    s.nav().setViewportSize(w, h);
    Rotation before = s.nav().camera().orientation;
    ASSERT_TRUE(s.nav().cameraCommand("fit"));
    CameraPose c = s.nav().camera();
    EXPECT_NEAR(c.orientation.angle, before.angle, 1e-4f) << "fit keeps the direction of view";
    Vec3 lo{-21, -1, -33}, hi{18, 9, 1};
    for (int i = 0; i < 8; ++i) {
      Vec3 p{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
      float depth;
      Vec2 ndc = testing::Project(c, w, h, p, &depth);
      EXPECT_GT(depth, 0.125f) << i;
      EXPECT_LE(std::fabs(ndc.x), 1.0f) << i;
      EXPECT_LE(std::fabs(ndc.y), 1.0f) << i;
    }
  }
}

TEST(Navigation, RestoreAndAlignAndTheBoundViewpointStaysAsItWas) {
  NavScene s(
      "NavigationInfo { type \"FLY\" }\n"
      "DEF VP Viewpoint { position 1 2 3 orientation 0 1 0 0.5 }\n");
  auto* vp = s.node<ViewpointNode>("VP");
  s.nav().setCamera({5, 6, 7}, {1, 0.3f, 0, 0.7f});
  s.nav().keyPress(Navigator::Key::Up);
  s.run(1);
  s.nav().keyRelease(Navigator::Key::Up);
  EXPECT_EQ(vp->position, (SFVec3f{1, 2, 3}));
  EXPECT_EQ(vp->orientation, (SFRotation{0, 1, 0, 0.5f}));

  Vec3 at = s.eye();
  Vec3 f0 = testing::Forward(s.nav().camera());
  ASSERT_TRUE(s.nav().cameraCommand("align"));
  CameraPose c = s.nav().camera();
  EXPECT_VEC3_NEAR(c.position, at, 1e-5f);
  Mat4 r = Mat4::Rotate(c.orientation);
  EXPECT_VEC3_NEAR(r.TransformVector({0, 1, 0}), (Vec3{0, 1, 0}), 1e-4f);
  Vec3 f = r.TransformVector({0, 0, -1});
  EXPECT_NEAR(std::atan2(f.x, f.z), std::atan2(f0.x, f0.z), 1e-4f) << "heading kept";

  ASSERT_TRUE(s.nav().cameraCommand("restore"));
  c = s.nav().camera();
  EXPECT_VEC3_NEAR(c.position, (Vec3{1, 2, 3}), 1e-5f);
  EXPECT_NEAR(c.orientation.angle, 0.5f, 1e-5f);
  EXPECT_FALSE(s.nav().cameraCommand("zoom"));
}

TEST(Navigation, AlignAndFitWorkInWorldCoordinatesUnderTheViewpointsTransforms) {
  // The bound viewpoint sits in transforms that tilt, turn, scale and move its
  // coordinate system; the commands act on what the camera shows in the world.
  const char* frames[] = {
      "rotation 1 0 0 -0.5",                         // tilted to look down
      "rotation 0 0 1 0.4 translation 3 -2 5",       // rolled and moved
      "scale 0.1 0.1 0.1 rotation 0 1 0 2",          // shrunk and turned
      "Transform { rotation 1 0 0 0.3 children Transform { scale 3 3 3 rotation 0 1 0 -1",
  };
  for (const char* frame : frames) {
    SCOPED_TRACE(frame);
    bool nested = std::string(frame).rfind("Transform", 0) == 0;
    std::string w = std::string("NavigationInfo { type \"FLY\" }\n") +
                    (nested ? std::string(frame) : std::string("Transform { ") + frame) +
                    " children Viewpoint { position 1 0 8 orientation 1 0 0 0.2 } }" + (nested ? " } }" : "") +
                    "\nTransform { translation -20 0 0 children Shape { geometry Box { size 2 2 2 } } }\n"
                    "Transform { translation 15 6 -30 children Shape { geometry Sphere { radius 3 } } }\n";
    NavScene s(w);
    CameraPose before = s.nav().camera();
    Vec3 f0 = testing::Forward(before);
    ASSERT_GT(std::fabs(f0.y), 0.05f) << "the fixture's camera is not level";

    ASSERT_TRUE(s.nav().cameraCommand("align"));
    CameraPose c = s.nav().camera();
    Mat4 r = Mat4::Rotate(c.orientation);
    EXPECT_VEC3_NEAR(r.TransformVector({0, 1, 0}), (Vec3{0, 1, 0}), 1e-4f) << "level in the world";
    EXPECT_VEC3_NEAR(c.position, before.position, 1e-3f);
    Vec3 f = r.TransformVector({0, 0, -1});
    EXPECT_NEAR(std::atan2(f.x, f.z), std::atan2(f0.x, f0.z), 1e-3f) << "heading kept";

    ASSERT_TRUE(s.nav().cameraCommand("fit"));
    c = s.nav().camera();
    EXPECT_VEC3_NEAR(testing::Forward(c), f, 1e-3f) << "fit keeps the direction of view";
    Vec3 lo{-21, -1, -33}, hi{18, 9, 1};
    for (int i = 0; i < 8; ++i) {
      Vec3 p{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
      float depth;
      Vec2 ndc = testing::Project(c, testing::kSize, testing::kSize, p, &depth);
      EXPECT_GT(depth, 0.125f) << i;
      EXPECT_LE(std::fabs(ndc.x), 1.0f) << i;
      EXPECT_LE(std::fabs(ndc.y), 1.0f) << i;
    }
    // The view stays put through time: the commands moved the camera for good.
    s.run(0.2);
    EXPECT_VEC3_NEAR(s.nav().camera().position, c.position, 1e-3f);
  }
}

TEST(Navigation, BindingAViewpointMovesTheCameraUnlessJumpIsFalse) {
  NavScene s(
      "NavigationInfo { type \"FLY\" }\n"
      "Viewpoint { position 0 0 10 }\n"
      "Transform { translation 100 0 0 rotation 0 1 0 1.5708 children DEF A Viewpoint { position 0 0 5 } }\n"
      "DEF B Viewpoint { position 7 7 7 jump FALSE }\n");
  s.world().sendEvent(s.node<ViewpointNode>("A"), "set_bind", true);
  s.run(0.1);
  // A's position in world coordinates: rotated a quarter turn about Y, then moved.
  EXPECT_VEC3_NEAR(s.eye(), (Vec3{105, 0, 0}), 1e-3f);
  s.world().sendEvent(s.node<ViewpointNode>("B"), "set_bind", true);
  s.run(0.1);
  EXPECT_VEC3_NEAR(s.eye(), (Vec3{105, 0, 0}), 1e-3f);  // jump FALSE keeps the view
  ASSERT_TRUE(s.nav().cameraCommand("restore"));
  EXPECT_VEC3_NEAR(s.eye(), (Vec3{7, 7, 7}), 1e-4f);
}

TEST(Navigation, ACameraOnAMovingViewpointMovesWithIt) {
  NavScene s(
      "NavigationInfo { type \"FLY\" }\n"
      "DEF T Transform { children Viewpoint { position 0 0 10 } }\n"
      "DEF P PositionInterpolator { key [ 0 1 ] keyValue [ 0 0 0 10 0 0 ] }\n"
      "DEF C TimeSensor { cycleInterval 1 loop TRUE }\n"
      "ROUTE C.fraction_changed TO P.set_fraction\nROUTE P.value_changed TO T.set_translation\n");
  s.nav().advanceTo(0.5);
  EXPECT_NEAR(s.eye().x, 5, 1e-3f);
  EXPECT_NEAR(s.eye().z, 10, 1e-3f);
}

TEST(Navigation, NavigationInfoGivesTypeHeadlightAndTheWordsOffered) {
  NavScene s("NavigationInfo { type [ \"EXAMINE\" \"ANY\" ] headlight FALSE }");
  EXPECT_EQ(s.nav().navigationType(), "EXAMINE");
  EXPECT_FALSE(s.nav().headlight());
  EXPECT_EQ(s.nav().navigationTypes(), (std::vector<std::string>{"EXAMINE", "WALK", "FLY", "NONE"}));
  s.nav().setHeadlight(true);
  EXPECT_TRUE(s.nav().headlight());
  EXPECT_FALSE(s.nav().setNavigationType("RUN"));
  EXPECT_TRUE(s.nav().setNavigationType("AVATAR"));
  EXPECT_EQ(s.nav().navigationType(), "AVATAR");
  EXPECT_FALSE(s.nav().setNavigationStyle("spin"));
  EXPECT_EQ(Navigator::StylesFor("EXAMINE"), (std::vector<std::string>{"pan", "turn", "roll"}));
  EXPECT_TRUE(Navigator::StylesFor("NONE").empty());

  NavScene none("Shape { geometry Box { } }");
  EXPECT_EQ(none.nav().navigationType(), "WALK");
  EXPECT_TRUE(none.nav().headlight());
  EXPECT_EQ(none.nav().navigationTypes(), (std::vector<std::string>{"WALK", "FLY", "EXAMINE", "NONE"}));
}

TEST(Navigation, SameInputAtTheSameTimesGivesTheSameCamera) {
  auto drive = [](NavScene& s) {
    s.nav().pointerPress(Navigator::Button::Left, 50, 50);
    s.nav().pointerMove(70, 20);
    for (double t : {0.01, 0.05, 0.3, 0.31, 0.9}) s.nav().advanceTo(t);
    s.nav().pointerRelease(Navigator::Button::Left, 70, 20);
    s.nav().keyPress(Navigator::Key::Left);
    s.nav().advanceTo(1.7);
    return s.nav().camera();
  };
  NavScene a(WallWorld("NavigationInfo { type \"WALK\" }")), b(WallWorld("NavigationInfo { type \"WALK\" }"));
  CameraPose ca = drive(a), cb = drive(b);
  EXPECT_EQ(ca.position.x, cb.position.x);
  EXPECT_EQ(ca.position.z, cb.position.z);
  EXPECT_EQ(ca.orientation.angle, cb.orientation.angle);
  EXPECT_GT(Length(ca.position - Vec3{0, 1.6f, 6}), 0.1f) << "the drive moved the camera";
}

TEST(Navigation, ANewWorldStartsOverAtItsViewpoint) {
  NavScene s(WallWorld("NavigationInfo { type \"FLY\" }"));
  s.nav().keyPress(Navigator::Key::Up);
  s.run(1);
  s.nav().keyRelease(Navigator::Key::Up);
  ASSERT_TRUE(s.world().loadString("#VRML V2.0 utf8\nNavigationInfo { type \"EXAMINE\" }\n"
                                   "Viewpoint { position 4 5 6 }\n"));
  s.nav().advanceTo(0);
  EXPECT_VEC3_NEAR(s.eye(), (Vec3{4, 5, 6}), 1e-5f);
  EXPECT_EQ(s.nav().navigationType(), "EXAMINE");
}

TEST(Navigation, AReplacedWorldStartsTheViewerOverAtItsNewViewpoint) {
  NavScene s(WallWorld("NavigationInfo { type \"FLY\" }") +
             "Group { children [ DEF TS TouchSensor { } Transform { translation 0 1.6 3 children Shape { geometry Box { } } } ] }\n");
  s.nav().pointerMove(50, 50);
  ASSERT_TRUE(s.nav().currentObject());
  s.nav().keyPress(Navigator::Key::Up);
  s.run(0.5);
  s.nav().keyRelease(Navigator::Key::Up);
  MFNode next = s.world().createVrmlFromString(
      "NavigationInfo { type \"EXAMINE\" headlight FALSE } Viewpoint { position 4 5 6 } Shape { geometry Box { } }");
  ASSERT_TRUE(s.world().replaceWorld(next));
  s.run(0.1);
  EXPECT_VEC3_NEAR(s.eye(), (Vec3{4, 5, 6}), 1e-5f);
  EXPECT_EQ(s.nav().navigationType(), "EXAMINE");
  EXPECT_FALSE(s.nav().headlight());
  EXPECT_FALSE(s.nav().currentObject()) << "the old sensor left with its content";
  s.nav().pointerMove(50, 50);
  s.nav().pointerPress(Navigator::Button::Left, 50, 50);
  s.nav().pointerRelease(Navigator::Button::Left, 50, 50);
  s.run(0.1);
}

}  // namespace
}  // namespace pavonix
