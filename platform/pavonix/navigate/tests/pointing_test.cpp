// Picking and the pointing-device sensors: TouchSensor hover, activation and hit
// events in the sensor's coordinates; which sensors a hit activates; dragging with
// PlaneSensor, SphereSensor and CylinderSensor (offsets, autoOffset, limits, disk or
// cylinder by the bearing); Anchor requests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "nav_fixture.h"

namespace pavonix {
namespace {

using testing::kSize;
using testing::NavScene;

constexpr float kHalfTan = 0.41421356f;  // tan(0.785398 / 2)

// World x at depth `depth` in front of the default camera for pixel column px.
float WorldX(float px, float depth) { return (2 * px - kSize) / kSize * kHalfTan * depth; }

const char* kTouch =
    "NavigationInfo { type \"NONE\" }\nViewpoint { position 0 0 10 }\n"
    "Transform { translation 0 0 2 children [\n"
    "  DEF TS TouchSensor { }\n"
    "  Shape { geometry Box { size 2 2 2 } }\n"
    "] }\n"
    "DEF OUT Transform { }\n"
    "ROUTE TS.hitPoint_changed TO OUT.set_translation\n";

TEST(Pointing, TouchSensorHoverActivationAndTouchTime) {
  NavScene s(kTouch);
  auto* ts = s.node<TouchSensorNode>("TS");
  s.nav().advanceTo(1.5);
  s.nav().pointerMove(50, 50);
  EXPECT_TRUE(ts->isOver);
  EXPECT_TRUE(s.nav().overSensor());
  // The front face is at z = 3 in the world, z = 1 for the sensor.
  EXPECT_VEC3_NEAR(ts->hitPoint_changed, (SFVec3f{0, 0, 1}), 1e-4f);
  EXPECT_VEC3_NEAR(ts->hitNormal_changed, (SFVec3f{0, 0, 1}), 1e-4f);
  EXPECT_NEAR(ts->hitTexCoord_changed.x, 0.5f, 1e-4f);
  EXPECT_NEAR(ts->hitTexCoord_changed.y, 0.5f, 1e-4f);
  // hitPoint_changed goes through routes.
  EXPECT_VEC3_NEAR(s.node<TransformNode>("OUT")->translation, (SFVec3f{0, 0, 1}), 1e-4f);

  // A point off the centre: x = WorldX at the face's depth of 7.
  s.nav().pointerMove(60, 50);
  EXPECT_NEAR(ts->hitPoint_changed.x, WorldX(60, 7), 1e-4f);

  s.nav().pointerPress(Navigator::Button::Left, 60, 50);
  EXPECT_TRUE(ts->isActive);
  s.nav().pointerRelease(Navigator::Button::Left, 60, 50);
  EXPECT_FALSE(ts->isActive);
  EXPECT_DOUBLE_EQ(ts->touchTime, 1.5);

  // Pressed over it but released elsewhere: no touchTime.
  s.nav().advanceTo(2.5);
  s.nav().pointerPress(Navigator::Button::Left, 50, 50);
  s.nav().pointerMove(2, 2);
  EXPECT_FALSE(ts->isOver);
  EXPECT_TRUE(ts->isActive);
  s.nav().pointerRelease(Navigator::Button::Left, 2, 2);
  EXPECT_FALSE(ts->isActive);
  EXPECT_DOUBLE_EQ(ts->touchTime, 1.5);
  EXPECT_FALSE(s.nav().overSensor());

  s.nav().pointerMove(50, 50);
  EXPECT_TRUE(ts->isOver);
  s.nav().pointerLeave();
  EXPECT_FALSE(ts->isOver);
}

TEST(Pointing, TheLowestEnabledSensorsAboveTheGeometryAreActivated) {
  const char* world =
      "NavigationInfo { type \"NONE\" }\nViewpoint { position 0 0 10 }\n"
      "Group { children [\n"
      "  DEF OUTER TouchSensor { }\n"
      "  Transform { children [ DEF A TouchSensor { } DEF B TouchSensor { }\n"
      "    Transform { translation 0 0 -1 children Shape { geometry Box { } } } ] }\n"
      "  Transform { translation 4 0 0 children Shape { geometry Box { } } }\n"
      "] }\n"
      // Drawn but behind the box: never picked through it.
      "Transform { translation 0 0 -5 children [ DEF HIDDEN TouchSensor { } Shape { geometry Box { size 9 9 1 } } ] }\n";
  struct Case {
    float x;
    bool disableInner;
    bool outer, a, b;
  };
  float farRight = 50 + 4.0f / (11 * kHalfTan) * 50;  // the second box, 11 m away
  for (const Case& c : {Case{50, false, false, true, true}, Case{50, true, true, false, false},
                        Case{farRight, false, true, false, false}}) {
    SCOPED_TRACE(c.x);
    NavScene s(world);
    if (c.disableInner) {
      s.node<TouchSensorNode>("A")->enabled = false;
      s.node<TouchSensorNode>("B")->enabled = false;
    }
    s.nav().pointerMove(c.x, 50);
    s.nav().pointerPress(Navigator::Button::Left, c.x, 50);
    EXPECT_EQ(s.node<TouchSensorNode>("OUTER")->isActive, c.outer);
    EXPECT_EQ(s.node<TouchSensorNode>("A")->isActive, c.a);
    EXPECT_EQ(s.node<TouchSensorNode>("B")->isActive, c.b);
    EXPECT_FALSE(s.node<TouchSensorNode>("HIDDEN")->isActive);
    s.nav().pointerRelease(Navigator::Button::Left, c.x, 50);
  }
}

TEST(Pointing, SensorsInsidePrototypeInstancesAndSwitchesWork) {
  NavScene s(
      "PROTO Button [ eventOut SFTime touched ] {\n"
      "  Group { children [ TouchSensor { touchTime IS touched } Shape { geometry Box { } } ] } }\n"
      "NavigationInfo { type \"NONE\" }\nViewpoint { position 0 0 10 }\n"
      "Switch { whichChoice 0 choice DEF B Button { } }\n"
      "DEF OUT TimeSensor { }\nROUTE B.touched TO OUT.set_stopTime\n");
  s.nav().advanceTo(4);
  s.click(50, 50);
  EXPECT_DOUBLE_EQ(s.node<TimeSensorNode>("OUT")->stopTime, 4);
}

TEST(Pointing, PickingFollowsAMovedTransform) {
  NavScene s("NavigationInfo { type \"NONE\" }\nViewpoint { position 0 0 10 }\n"
             "DEF T Transform { children [ DEF TS TouchSensor { } Shape { geometry Box { } } ] }\n");
  auto* ts = s.node<TouchSensorNode>("TS");
  s.nav().pointerMove(50, 50);
  EXPECT_TRUE(ts->isOver);
  s.world().sendEvent(s.world().findNode("T"), "set_translation", SFVec3f{2, 0, 0});
  s.nav().pointerMove(50, 50);
  EXPECT_FALSE(ts->isOver);
  float x = 50 + 2.0f / (9 * kHalfTan) * 50;
  s.nav().pointerMove(x, 50);
  EXPECT_TRUE(ts->isOver);
  EXPECT_VEC3_NEAR(ts->hitPoint_changed, (SFVec3f{0, 0, 1}), 1e-3f);
}

TEST(Pointing, PlaneSensorTranslatesInItsPlaneWithOffsetsAndLimits) {
  struct Case {
    const char* fields;
    float expectX, expectY;   // translation after dragging to (75, 40)
    float offsetAfter;        // offset.x after release
  };
  float dx = WorldX(75, 9), dy = -WorldX(40, 9);  // y grows upwards
  for (const Case& c : {Case{"", dx, dy, dx},
                        Case{"autoOffset FALSE", dx, dy, 0},
                        Case{"minPosition -1 0 maxPosition 1 0", 1, 0, 1},
                        Case{"offset 0.5 0 0 minPosition 0 1 maxPosition -1 0", 0.5f + dx, dy, 0.5f + dx}}) {
    SCOPED_TRACE(c.fields);
    NavScene s(std::string("NavigationInfo { type \"NONE\" }\nViewpoint { position 0 0 10 }\n"
                           "Group { children [ DEF PS PlaneSensor { ") + c.fields +
               " } Shape { geometry Box { } } ] }\n");
    auto* ps = s.node<PlaneSensorNode>("PS");
    s.nav().pointerPress(Navigator::Button::Left, 50, 50);
    EXPECT_TRUE(ps->isActive);
    s.nav().pointerMove(75, 40);
    EXPECT_NEAR(ps->translation_changed.x, c.expectX, 1e-4f);
    EXPECT_NEAR(ps->translation_changed.y, c.expectY, 1e-4f);
    EXPECT_NEAR(ps->trackPoint_changed.x, dx, 1e-4f);
    EXPECT_NEAR(ps->trackPoint_changed.z, 1, 1e-5f);  // the plane through the first hit
    s.nav().pointerRelease(Navigator::Button::Left, 75, 40);
    EXPECT_FALSE(ps->isActive);
    EXPECT_NEAR(ps->offset.x, c.offsetAfter, 1e-4f);
  }
}

TEST(Pointing, SecondDragContinuesFromTheOffset) {
  NavScene s("NavigationInfo { type \"NONE\" }\nViewpoint { position 0 0 10 }\n"
             "Group { children [ DEF PS PlaneSensor { } Shape { geometry Box { size 9 9 1 } } ] }\n");
  auto* ps = s.node<PlaneSensorNode>("PS");
  for (int i = 1; i <= 2; ++i) {
    s.nav().pointerPress(Navigator::Button::Left, 50, 50);
    s.nav().pointerMove(60, 50);
    s.nav().pointerRelease(Navigator::Button::Left, 60, 50);
    EXPECT_NEAR(ps->translation_changed.x, i * WorldX(60, 9.5f), 1e-4f);
  }
}

TEST(Pointing, ASensorDisabledWhileDraggedLetsGo) {
  NavScene s("NavigationInfo { type \"NONE\" }\nViewpoint { position 0 0 10 }\n"
             "Group { children [ DEF PS PlaneSensor { } Shape { geometry Box { } } ] }\n");
  auto* ps = s.node<PlaneSensorNode>("PS");
  s.nav().pointerPress(Navigator::Button::Left, 50, 50);
  s.nav().pointerMove(55, 50);
  SFVec3f moved = ps->translation_changed;
  s.world().sendEvent(ps, "set_enabled", false);
  s.nav().pointerMove(70, 50);
  EXPECT_FALSE(ps->isActive);
  EXPECT_EQ(ps->translation_changed, moved) << "no events once disabled";
  s.nav().pointerRelease(Navigator::Button::Left, 70, 50);
  EXPECT_EQ(ps->offset, (SFVec3f{0, 0, 0})) << "no offset from a drag that was cut off";
}

TEST(Pointing, SphereSensorRotatesAboutItsCentre) {
  NavScene s("NavigationInfo { type \"NONE\" }\nViewpoint { position 0 0 10 }\n"
             "Transform { translation 0 0 0 children [ DEF SS SphereSensor { } Shape { geometry Sphere { } } ] }\n");
  auto* ss = s.node<SphereSensorNode>("SS");
  s.nav().pointerPress(Navigator::Button::Left, 50, 50);
  s.nav().pointerMove(60, 50);
  Vec3 t{ss->trackPoint_changed.x, ss->trackPoint_changed.y, ss->trackPoint_changed.z};
  EXPECT_NEAR(Length(t), 1, 0.02f) << "track point on the virtual sphere through the first hit";
  SFRotation r = ss->rotation_changed;
  EXPECT_NEAR(r.y, 1, 1e-3f);
  EXPECT_NEAR(r.angle, std::atan2(t.x, t.z), 1e-3f);
  EXPECT_GT(r.angle, 0.05f);
  s.nav().pointerRelease(Navigator::Button::Left, 60, 50);
  EXPECT_NEAR(ss->offset.angle, r.angle, 1e-4f);
}

TEST(Pointing, CylinderSensorUsesADiskOrACylinderByTheBearing) {
  const char* scene =
      "NavigationInfo { type \"NONE\" }\n"
      "Group { children [ DEF CS CylinderSensor { %s } Shape { geometry Cylinder { radius 1 height 2 } } ] }\n";
  struct Case {
    const char* viewpoint;
    const char* fields;
    float startY, px, py;
    float minAngle, maxAngle;  // where the angle must be
  };
  for (const Case& c : {
           // From the side: the cylinder; dragging right turns it about +Y.
           Case{"Viewpoint { position 0 0 10 }", "", 50, 60, 50, 0.05f, 1.2f},
           Case{"Viewpoint { position 0 0 10 }", "minAngle 0 maxAngle 0.02", 50, 80, 50, 0.02f, 0.02f},
           // From above (the bearing within diskAngle of the axis): the disk; a quarter of
           // the way round from the front edge to the right is a turn of pi/4 about +Y.
           Case{"Viewpoint { position 0 10 0 orientation 1 0 0 -1.5708 }", "", 60, 60, 60, 0.77f, 0.80f},
       }) {
    SCOPED_TRACE(c.viewpoint);
    char text[512];
    std::snprintf(text, sizeof text, scene, c.fields);
    NavScene s(std::string(c.viewpoint) + "\n" + text);
    auto* cs = s.node<CylinderSensorNode>("CS");
    s.nav().pointerPress(Navigator::Button::Left, 50, c.startY);
    ASSERT_TRUE(cs->isActive);
    s.nav().pointerMove(c.px, c.py);
    EXPECT_NEAR(cs->rotation_changed.y, 1, 1e-6f);
    EXPECT_GE(cs->rotation_changed.angle, c.minAngle - 1e-5f);
    EXPECT_LE(cs->rotation_changed.angle, c.maxAngle + 1e-5f);
    s.nav().pointerRelease(Navigator::Button::Left, c.px, c.py);
    EXPECT_NEAR(cs->offset, cs->rotation_changed.angle, 1e-6f);
  }
}

TEST(Pointing, AnchorAsksTheHostOrBindsAViewpoint) {
  NavScene s(
      "NavigationInfo { type \"NONE\" }\nViewpoint { position 0 0 10 }\n"
      "DEF VP2 Viewpoint { position 3 3 3 }\n"
      "Anchor { url [ \"next.wrl\" \"http://example.org/x.wrl\" ] parameter \"target=_blank\" description \"Next room\"\n"
      "  children Shape { geometry Box { } } }\n"
      "Anchor { url \"#VP2\" children Transform { translation 2 0 0 children Shape { geometry Box { } } } }\n",
      "file:///scenes/rooms/main.wrl");
  std::vector<AnchorRequest> got;
  s.nav().setAnchorHandler([&](const AnchorRequest& r) { got.push_back(r); });
  s.nav().pointerMove(50, 50);
  EXPECT_EQ(s.nav().overAnchorDescription(), "Next room");
  s.click(50, 50);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].url, (MFString{"next.wrl", "http://example.org/x.wrl"}));
  EXPECT_EQ(got[0].resolvedUrl, (MFString{"file:///scenes/rooms/next.wrl", "http://example.org/x.wrl"}));
  EXPECT_EQ(got[0].parameter, (MFString{"target=_blank"}));
  EXPECT_EQ(got[0].description, "Next room");

  float x = 50 + 2.0f / (9 * kHalfTan) * 50;
  s.click(x, 50);
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(s.world().boundViewpoint(), s.node<ViewpointNode>("VP2"));
  EXPECT_VEC3_NEAR(s.eye(), (Vec3{3, 3, 3}), 1e-5f);
}

TEST(Pointing, CurrentObjectIsWhatThePointerIsOverAndActivatingItActsAsAClick) {
  NavScene s(
      "NavigationInfo { type \"NONE\" }\nViewpoint { position 0 0 10 }\n"
      "DEF VP2 Viewpoint { position 3 3 3 }\n"
      "Group { children [ DEF TS TouchSensor { } Shape { geometry Box { } } ] }\n"
      "DEF A Anchor { url \"next.wrl\" description \"Next\"\n"
      "  children Transform { translation 3 0 0 children Shape { geometry Box { } } } }\n"
      "DEF B Anchor { url \"#VP2\" children Transform { translation -3 0 0 children Shape { geometry Box { } } } }\n"
      "DEF LIGHT DirectionalLight { on TRUE }\nDEF PLAIN Group { }\n"
      "ROUTE TS.isActive TO LIGHT.set_on\n",
      "file:///scenes/main.wrl");
  std::vector<AnchorRequest> got;
  s.nav().setAnchorHandler([&](const AnchorRequest& r) { got.push_back(r); });
  auto* ts = s.node<TouchSensorNode>("TS");
  float anchorX = 50 + 3.0f / (9 * kHalfTan) * 50;
  struct Case {
    float x, y;
    const char* node;  // DEF name of the current object, or null
  };
  for (const Case& c : {Case{50, 50, "TS"}, Case{anchorX, 50, "A"}, Case{100 - anchorX, 50, "B"},
                        Case{50, 50, "TS"}, Case{50, 5, nullptr}}) {
    s.nav().pointerMove(c.x, c.y);
    NodePtr current = s.nav().currentObject();
    EXPECT_EQ(current.get(), c.node ? s.world().findNode(c.node) : nullptr) << c.x;
  }
  s.nav().pointerLeave();
  EXPECT_FALSE(s.nav().currentObject());

  // A TouchSensor: active and back in two cascades (the route passed both on), then
  // touched at the world's time.
  s.nav().advanceTo(2);
  ASSERT_TRUE(s.nav().activate(ts));
  EXPECT_FALSE(ts->isActive);
  EXPECT_FALSE(s.node<DirectionalLightNode>("LIGHT")->on) << "isActive FALSE reached the route";
  EXPECT_DOUBLE_EQ(ts->touchTime, 2);

  // Anchors: a world is asked of the host after the click, "#name" binds.
  ASSERT_TRUE(s.nav().activate(s.world().findNode("A")));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].resolvedUrl, (MFString{"file:///scenes/next.wrl"}));
  EXPECT_EQ(got[0].description, "Next");
  ASSERT_TRUE(s.nav().activate(s.world().findNode("B")));
  s.run(0.1);
  EXPECT_EQ(s.world().boundViewpoint(), s.node<ViewpointNode>("VP2"));
  EXPECT_EQ(got.size(), 1u);

  // Nothing else can be clicked, and a disabled sensor is no longer one.
  EXPECT_FALSE(s.nav().activate(s.world().findNode("PLAIN")));
  EXPECT_FALSE(s.nav().activate(nullptr));
  ts->enabled = false;
  EXPECT_FALSE(s.nav().activate(ts));
  s.nav().pointerMove(50, 50);
  EXPECT_FALSE(s.nav().currentObject());
}

}  // namespace
}  // namespace pavonix
