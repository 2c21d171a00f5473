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
  // When the node next has work, seen from host time now: now while it runs (and
  // before the world's first advanceTo, which may start it), its start time while it
  // waits for one ahead (and no stop time before it), infinity otherwise (stopped,
  // disabled, or waiting for an event to start it).
  virtual double nextWake(double now) const = 0;
  // Before the world's first advanceTo (or outside a world).
  bool beforeFirstTick() const;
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
  double nextWake(double now) const override;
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
