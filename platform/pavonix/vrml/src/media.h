// Fetching the files of AudioClip and MovieTexture for their length (media.cpp).
#pragma once

#include "pavonix/vrml/nodes.h"

namespace pavonix::internal {

// Fetches the node's url through its world's loader and sets its duration from the
// file (-1 with a console warning when unreadable); the latest request wins.
void RequestDuration(MediaClip<AudioClipFields>& n);
void RequestDuration(MediaClip<MovieTextureFields>& n);

}  // namespace pavonix::internal
