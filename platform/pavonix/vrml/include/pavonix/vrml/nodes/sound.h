// Sound: Sound (where and how loud) and AudioClip, the clip it plays (a MediaClip,
// mediaclip.h; its length comes from its file).
#pragma once

#include "pavonix/vrml/nodes/mediaclip.h"

#include "pavonix/vrml/fields/sound.h"

namespace pavonix {

class SoundNode final : public SoundFields {};

// Plays at pitch times the normal speed.
extern template class MediaClip<AudioClipFields>;
class AudioClipNode final : public MediaClip<AudioClipFields> {};

}  // namespace pavonix
