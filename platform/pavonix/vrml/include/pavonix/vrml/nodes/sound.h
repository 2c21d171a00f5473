// Sound: Sound (where and how loud) and AudioClip (the clip it plays, a time-dependent
// node). The length of a clip comes from its file (mediaprobe.h).
#pragma once

#include "pavonix/vrml/nodes/time.h"

#include "pavonix/vrml/fields/sound.h"

namespace pavonix {

class SoundNode final : public SoundFields {};

// Active from startTime until stopTime (when later than startTime) or, without loop,
// until the clip has played once (duration / pitch, once the duration is known).
class AudioClipNode final : public AudioClipFields {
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
};

}  // namespace pavonix
