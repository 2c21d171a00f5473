// Time: TimeDependentNode, the base of every node the world ticks (TimeSensor here,
// AudioClip in sound.h, MovieTexture in appearance.h), and TimeSensor.
#pragma once

#include "pavonix/vrml/node.h"

namespace pavonix {

// Nodes whose state depends on time (TimeSensor, AudioClip, MovieTexture): the world
// calls tick() at every advanceTo before running the cascade.
class TimeDependentNode : public Node {
 public:
  virtual void tick(double now) = 0;
  void attached() override;

 protected:
  using Node::Node;
};

}  // namespace pavonix

#include "pavonix/vrml/fields/time.h"

namespace pavonix {

class TimeSensorNode final : public TimeSensorFields {
 public:
  void tick(double now) override;
  void processEvent(int index, const FieldValue& value, double timestamp) override;
  void initialize(double timestamp) override;
  bool active = false;

 private:
  double activatedAt_ = 0, lastCycle_ = 0;
  double lastTick_ = 0;
  bool ticked_ = false;
  void activate(double now);
  void deactivate(double now, double stopAt);
};

}  // namespace pavonix
