// MovieTexture: its run follows media.h's rules for clips; its length comes from its file.
#include "pavonix/vrml/nodes/appearance.h"

#include "../media.h"

namespace pavonix {

using namespace internal;

// Delegates a movie texture's ticking, waking and media time to the shared clip helpers of
// media.h, and asks for the clip's length on attachment and after each accepted url event.
void MovieTextureNode::tick(double now) { MediaTick(*this, now); }
double MovieTextureNode::nextWake(double now) const { return MediaWake(*this, now); }
double MovieTextureNode::mediaTime(double now) const { return MediaTime(*this, now); }
void MovieTextureNode::setDuration(double seconds) {
  duration = seconds;
  emit(kDurationChanged, seconds);
}
void MovieTextureNode::processEvent(int index, const FieldValue& value, double timestamp) {
  if (MediaIgnores(*this, index, value)) return;
  Node::processEvent(index, value, timestamp);
  // Runs after the base class has handled the new url, and is never reached for an event that
  // MediaIgnores turns down.
  if (index == kUrl) internal::RequestDuration(*this);
}
void MovieTextureNode::attached() {
  TimeDependentNode::attached();
  internal::RequestDuration(*this);
}

}  // namespace pavonix
