// The run of a media clip (AudioClip, MovieTexture); its length comes from its file.
#include "pavonix/vrml/nodes/mediaclip.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "../media.h"
#include "pavonix/vrml/nodes/appearance.h"
#include "pavonix/vrml/nodes/sound.h"

namespace pavonix {

// Runs a media clip from its start and stop times, its loop flag and its length. The tick compares
// the wanted state with isActive and emits only on a change, while nextWake tells when a tick is
// next needed and mediaTime maps the clock to a position in the clip. The length arrives through
// setDuration, after a request made on attachment or on a new url.
template <class Fields> double MediaClip<Fields>::rate() const {
  if constexpr (std::is_same_v<Fields, AudioClipFields>) {
    return this->pitch > 0 ? this->pitch : 1.0;
  } else {
    return this->speed != 0 ? std::fabs(static_cast<double>(this->speed)) : 1.0;
  }
}

template <class Fields> void MediaClip<Fields>::tick(double now) {
  // A stopTime at or before startTime has no effect.
  bool run = now >= this->startTime && !(this->stopTime > this->startTime && now >= this->stopTime);
  // A length of 10 at rate 2 ends the run 5 seconds after startTime. Until a positive length is
  // known, this test cannot end it.
  if (run && !this->loop && duration > 0 && now >= this->startTime + duration / rate()) run = false;
  if (run == this->isActive) return;
  if (run) activeSince = now;
  this->emit(Fields::kIsActive, run);
}

template <class Fields> double MediaClip<Fields>::nextWake(double now) const {
  if (this->isActive || this->beforeFirstTick()) return now;
  if (this->startTime > now && (this->stopTime <= this->startTime || this->stopTime > now))
    return this->startTime;
  return std::numeric_limits<double>::infinity();
}

template <class Fields> double MediaClip<Fields>::mediaTime(double now) const {
  if (!this->isActive) return 0;
  double t = (now - this->startTime) * rate();
  if (duration > 0) {
    if (this->loop) t = std::fmod(t, duration);
    t = std::clamp(t, 0.0, duration);
  }
  // The rate is a magnitude, so direction is applied here, by mirroring the position.
  if constexpr (std::is_same_v<Fields, MovieTextureFields>)
    if (this->speed < 0 && duration > 0) t = duration - t;  // plays backwards
  return std::max(t, 0.0);
}

template <class Fields> void MediaClip<Fields>::setDuration(double seconds) {
  duration = seconds;
  this->emit(Fields::kDurationChanged, seconds);
}

template <class Fields>
void MediaClip<Fields>::processEvent(int index, const FieldValue& value, double timestamp) {
  if (this->isActive) {
    if (index == Fields::kStartTime) return;
    if (index == Fields::kStopTime) {
      const double* t = std::get_if<double>(&value);
      // While active, a stopTime that tick would disregard is dropped.
      if (t && *t <= this->startTime) return;
    }
  }
  Node::processEvent(index, value, timestamp);
  if (index == Fields::kUrl) internal::RequestDuration(*this);
}

template <class Fields> void MediaClip<Fields>::attached() {
  TimeDependentNode::attached();
  internal::RequestDuration(*this);
}

template class MediaClip<AudioClipFields>;
template class MediaClip<MovieTextureFields>;

}  // namespace pavonix
