// A clip of a media file, the time-dependent part AudioClip (sound.h) and MovieTexture
// (appearance.h) share: each is MediaClip over its field base.
#pragma once

#include "pavonix/vrml/nodes/time.h"

namespace pavonix {

// Active from startTime until stopTime (when later than startTime) or, without loop,
// until the media has played once (duration / rate, once the duration is known). As
// for TimeSensor, startTime is ignored while active, and stopTime when not after
// startTime.
template <class Fields> class MediaClip : public Fields {
 public:
  void tick(double now) override;
  double nextWake(double now) const override;
  void processEvent(int index, const FieldValue& value, double timestamp) override;
  // Joining a world (and every new url) fetches the file through the loader
  // and reads its length from the container (mediaprobe.h).
  void attached() override;
  // The media's length in seconds (sends duration_changed when it changes);
  // -1 while unknown or unreadable. Without it a clip plays until stopTime.
  void setDuration(double seconds);
  double duration = -1;
  // Counts the file requests, so that only the latest one sets the duration.
  unsigned durationRequest = 0;
  // Position in the media at time now, in seconds from its beginning (for the
  // frame or sample to show); 0 when not active.
  double mediaTime(double now) const;
  double activeSince = 0;

 private:
  // Seconds of media per second of time: a sound's pitch, a movie's speed (backwards
  // when negative); 1 when unusable.
  double rate() const;
};

}  // namespace pavonix
