// What the command line decides when the options leave it open, and the words it
// finds for what went wrong: the length of a run without --frames or --seconds, the
// codec of a format the settings choose none for, why a scene file cannot be read,
// and whether the chosen compressor takes the frame size.
#pragma once

#include <cstdint>
#include <string>

#include "output/movieformat.h"
#include "pavonix/browser/interfaces.h"

class CPavonix;

namespace cli {

// The length, in seconds, of a command-line recording given no length: the value
// CommandLineSeconds of the application key (1 to 32000), else 5.
constexpr std::uint32_t kDefaultSeconds = 5;
std::uint32_t DefaultSeconds();

// True when the settings name a codec ("Compression") for the format.
bool SettingsChooseCodec(const MovieFormat& format);

// The entry a recording uses when nothing chooses one: the format's best general
// codec among those installed (null when it has none of them).
FormatOptions* BestGeneralCodec(FormatIndex index, const MovieFormat& format);

// The names of the format's entries, separated by commas.
std::string CodecNames(const MovieFormat& format);

// Why the local scene `name` (a path or a file: address) cannot be read: no such
// file, a folder, no permission...; empty when it looks readable or is no local file.
std::string UnreadableSceneReason(const std::string& name);

// For an AVI compressor that refuses the frame size while it takes sizes that are
// multiples of some n: the message saying so, with the nearest sizes it takes.
// Empty when the size is taken or nothing better can be said.
std::string CheckFrameSize(FormatOptions* entry, std::uint32_t width, std::uint32_t height);

// For a file type that plays only so many frames per second (GIF): the message
// saying what it takes, for a rate --fps gave (`given`) or the settings' rate.
// Empty when the rate is taken.
std::string CheckFrameRate(FormatOptions* entry, std::uint32_t rate, bool given);

// Binds the viewpoint whose description is `description` (exactly, else ignoring
// case). False with the message, listing the viewpoints there are.
bool BindViewpoint(CPavonix& control, const std::string& description, std::string* error);

}  // namespace cli
