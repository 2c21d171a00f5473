// Pointing-device sensors (CylinderSensor, PlaneSensor, SphereSensor, TouchSensor)
// and viewer sensors (ProximitySensor, VisibilitySensor). What they send is the
// navigator's work (platform/pavonix/navigate), which knows the pointer and viewer;
// TimeSensor is in time.h.
#pragma once

#include "pavonix/vrml/node.h"

#include "pavonix/vrml/fields/sensors.h"

namespace pavonix {

class CylinderSensorNode final : public CylinderSensorFields {};
class PlaneSensorNode final : public PlaneSensorFields {};
class ProximitySensorNode final : public ProximitySensorFields {};
class SphereSensorNode final : public SphereSensorFields {};
class TouchSensorNode final : public TouchSensorFields {};
class VisibilitySensorNode final : public VisibilitySensorFields {};

}  // namespace pavonix
