// AudioClip: its run follows media.h's rules for clips; its length comes from its file.
#include "pavonix/vrml/nodes/sound.h"

#include "../media.h"

namespace pavonix {

using namespace internal;

void AudioClipNode::tick(double now) { MediaTick(*this, now); }
double AudioClipNode::nextWake(double now) const { return MediaWake(*this, now); }
double AudioClipNode::mediaTime(double now) const { return MediaTime(*this, now); }
void AudioClipNode::setDuration(double seconds) {
  duration = seconds;
  emit(kDurationChanged, seconds);
}
void AudioClipNode::processEvent(int index, const FieldValue& value, double timestamp) {
  if (MediaIgnores(*this, index, value)) return;
  Node::processEvent(index, value, timestamp);
  if (index == kUrl) internal::RequestDuration(*this);
}
void AudioClipNode::attached() {
  TimeDependentNode::attached();
  internal::RequestDuration(*this);
}

}  // namespace pavonix
