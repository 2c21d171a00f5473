#include "app/base/sceneclock.h"

#include <chrono>
#include <utility>

double WallClockSeconds() {
  using namespace std::chrono;
  // A steady clock: a scene must not jump when the system time is set. It never
  // answers 0 in practice, which the stopwatch uses as "segment not started".
  return duration<double>(steady_clock::now().time_since_epoch()).count() + 1.0;
}

SceneClock::SceneClock() : wallClock_(WallClockSeconds) {}

SceneClock::SceneClock(WallClock wallClock) : wallClock_(std::move(wallClock)) {}

void SceneClock::Reset() {
  origin_ = length_ = step_ = elapsed_ = segmentStart_ = accumulated_ = 0;
  steps_ = 0;
  running_ = paused_ = false;
}

double SceneClock::Start(double origin, double length, double step) {
  double previous = Elapsed();
  origin_ = origin;
  length_ = length;
  step_ = step;
  elapsed_ = segmentStart_ = accumulated_ = 0;
  steps_ = 0;
  running_ = true;
  paused_ = false;
  return previous;
}

double SceneClock::Stop() {
  double previous = Elapsed();
  Reset();
  return previous;
}

void SceneClock::SetPaused(bool paused) {
  if (paused_ && !paused) {
    accumulated_ += elapsed_;
    elapsed_ = 0;
    segmentStart_ = 0;
    steps_ = 0;
  }
  paused_ = paused;
}

bool SceneClock::Query(double& t) {
  if (!running_) return false;
  if (!paused_) {
    if (step_ > 0) {
      // Counted, not summed, so that n steps land on n * step exactly.
      elapsed_ = static_cast<double>(++steps_) * step_;
    } else {
      double now = wallClock_();
      if (segmentStart_ == 0) segmentStart_ = now;
      elapsed_ = now - segmentStart_;
    }
  }
  t = Elapsed();
  // Reaching the end (to within rounding) ends the run, so a seek of n whole steps
  // takes n queries.
  if (length_ > 0 && t >= length_ - kEndTolerance) {
    elapsed_ = length_ - accumulated_;
    running_ = false;
    t = length_;
  }
  t += origin_;
  return true;
}
