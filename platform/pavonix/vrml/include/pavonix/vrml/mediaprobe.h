// The length of a sound or movie file, read from its container without decoding
// any of its streams: what AudioClip and MovieTexture report as duration_changed.
#pragma once

#include <cstddef>
#include <string>

namespace pavonix {

// Seconds of media in the bytes of a whole file (anything FFmpeg's libavformat can
// open, and Standard MIDI Files), or -1 with *why set when the file is unreadable
// or gives no length. The container's own figure is used when it has one; otherwise
// the packets' time stamps are read (still no decoding).
double ProbeMediaDuration(const void* data, std::size_t size, std::string* why = nullptr);

}  // namespace pavonix
