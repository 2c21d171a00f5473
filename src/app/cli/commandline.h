// The command line: records a scene to a movie, exports one frame, or lists the
// codecs, without a window or a display, through the same document as the desktop.
// The stored settings apply with the options on top, for this run only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "output/movieformat.h"

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitScene = 1;       // the scene cannot be loaded
constexpr int kExitOptions = 2;     // bad options
constexpr int kExitWriter = 3;      // the movie or image could not be written
constexpr int kExitReplaced = 4;    // the world was replaced during the recording (a script's
                                    // loadURL, an Anchor): the movie ends where it left
constexpr int kExitInterrupted = 130;

struct CliOptions {
  enum class Action { None, Record, Export, ListCodecs, Join, Help, Version, CheckQuickTime };
  Action action = Action::None;
  std::string scene;
  std::string output;
  std::optional<FormatIndex> format;
  std::string formatName;  // --list-codecs FORMAT
  std::string codec;
  std::optional<std::uint32_t> frames;
  std::optional<double> seconds;  // decimals allowed: 1.5 at 25 fps is 38 frames
  std::optional<std::uint32_t> fps;
  std::optional<std::uint32_t> width, height;
  bool antialias = false;
  std::optional<double> start;
  std::optional<double> time;
  std::string epoch;  // --epoch: the scene time's origin for this run ("now" or seconds)
  std::optional<std::uint32_t> quality;
  std::optional<std::uint32_t> keyframes;
  std::string watermark;
  std::optional<int> watermarkX, watermarkY;
  std::optional<int> watermarkAlpha;
  std::optional<MovieInfo> info;
  bool filePattern = false;  // --output names each image: DIR/%06d.png
  std::string viewpoint;  // --viewpoint: the description of the viewpoint to bind
  bool fit = false;       // --fit: frame the whole scene before recording
  int loadTimeoutSeconds = 60;
  std::string range;               // --range FIRST-LAST or K/N, checked against the movie later
  std::vector<std::string> parts;  // --join PART...
};

// The format a name of --format or --list-codecs stands for.
std::optional<FormatIndex> FormatFromName(const std::string& name);
// The format an output's extension stands for (.avi .mov .wmv .rm .rmvb).
std::optional<FormatIndex> FormatFromExtension(const std::string& path);

// The frames a --seconds length makes at `fps`: whole seconds stay a length in
// seconds; a length with decimals becomes the nearest number of frames (0 when
// too short for one frame).
std::uint32_t FramesForSeconds(double seconds, std::uint32_t fps);

// Parses the arguments after the program name. False with the message in *error.
bool ParseCommandLine(const std::vector<std::string>& args, CliOptions& options, std::string* error);

// Whether the first argument is the start-up option that runs only the
// QuickTime check ("/checkquicktime", any case).
bool IsQuickTimeCheckSwitch(int argc, char** argv);

// The whole program run from a terminal; returns the exit status.
int RunCommandLine(int argc, char** argv);
