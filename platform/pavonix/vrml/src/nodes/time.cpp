// TimeSensor: cycles of cycleInterval from startTime, until stopTime or (without loop)
// the end of the first cycle; and the registration of every time-dependent node.
#include "pavonix/vrml/nodes/time.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pavonix/vrml/world.h"

namespace pavonix {

void TimeDependentNode::attached() {
  if (world()) world()->registerTimeDependent(this);
}

bool TimeDependentNode::beforeFirstTick() const { return !world() || !world()->started(); }

void TimeSensorNode::initialize(double) {}

void TimeSensorNode::activate(double now) {
  active = true;
  activatedAt_ = now;
  lastCycle_ = std::floor((now - startTime) / cycleInterval);
  emit(kIsActive, true);
  emit(kCycleTime, now);
}

void TimeSensorNode::deactivate(double now, double stopAt) {
  double e = stopAt - startTime;
  double f = 0;
  if (cycleInterval > 0) {
    double c = e / cycleInterval;
    f = c - std::floor(c);
    if (f == 0 && e > 0) f = 1;
  }
  emit(kFractionChanged, static_cast<float>(f));
  emit(kTime, now);
  active = false;
  emit(kIsActive, false);
}

void TimeSensorNode::tick(double now) {
  bool hadTick = ticked_;
  double previous = lastTick_;
  ticked_ = true;
  lastTick_ = now;
  if (!enabled || cycleInterval <= 0) return;
  bool stopsAtStopTime = stopTime > startTime;
  double stopAt = std::numeric_limits<double>::infinity();
  if (stopsAtStopTime) stopAt = stopTime;
  if (!loop) stopAt = std::min(stopAt, startTime + cycleInterval);
  if (!active) {
    if (now < startTime) return;
    if (now >= stopAt) {
      // The whole run fell between two ticks (a frame rate slower than the cycle):
      // the run's end state still goes out, so what it drives arrives where it
      // should. Nothing was active at any tick, so isActive stays quiet.
      if (hadTick && previous < startTime) {
        double e = stopAt - startTime, c = e / cycleInterval, f = c - std::floor(c);
        if (f == 0 && e > 0) f = 1;
        emit(kCycleTime, now);
        emit(kFractionChanged, static_cast<float>(f));
        emit(kTime, now);
      }
      return;
    }
    activate(now);
  }
  if (now >= stopAt) {
    deactivate(now, stopAt);
    return;
  }
  double c = (now - startTime) / cycleInterval;
  double cycle = std::floor(c);
  double f = c - cycle;
  // A whole number of cycles after the start is the end of a cycle the sensor ran
  // (fraction 1), except on the tick that makes it active: that tick begins a cycle,
  // as one that started long before the world did (a loop since startTime 0).
  if (f == 0 && now > startTime && now > activatedAt_) f = 1;
  if (cycle > lastCycle_ && f != 1) {
    lastCycle_ = cycle;
    emit(kCycleTime, now);
  }
  emit(kFractionChanged, static_cast<float>(f));
  emit(kTime, now);
}

double TimeSensorNode::nextWake(double now) const {
  if (!enabled) return std::numeric_limits<double>::infinity();
  if (isActive || beforeFirstTick()) return now;
  if (startTime > now && (stopTime <= startTime || stopTime > now)) return startTime;
  return std::numeric_limits<double>::infinity();
}

void TimeSensorNode::processEvent(int index, const FieldValue& value, double timestamp) {
  switch (index) {
    case kCycleInterval:
    case kStartTime:
      if (active) return;  // ignored while running
      break;
    case kStopTime:
      if (active) {
        const double* t = std::get_if<double>(&value);
        if (t && *t <= startTime) return;
      }
      break;
    case kEnabled: {
      Node::processEvent(index, value, timestamp);
      if (!enabled && active) {
        active = false;
        emit(kIsActive, false);
      }
      return;
    }
    default:
      break;
  }
  Node::processEvent(index, value, timestamp);
}

}  // namespace pavonix
