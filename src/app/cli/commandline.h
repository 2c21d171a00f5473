// The command line: records a scene to a movie, exports one frame, or lists the
// codecs, without a window or a display, through the same document as the desktop.
// The stored settings apply with the options on top, for this run only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "movieformat.h"

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitScene = 1;       // the scene cannot be loaded
constexpr int kExitOptions = 2;     // bad options
constexpr int kExitWriter = 3;      // the movie or image could not be written
constexpr int kExitInterrupted = 130;

struct CliOptions {
  enum class Action { None, Record, Export, ListCodecs, Join, Help, Version };
  Action action = Action::None;
  std::string scene;
  std::string output;
  std::optional<FormatIndex> format;
  std::string formatName;  // --list-codecs FORMAT
  std::string codec;
  std::optional<std::uint32_t> frames;
  std::optional<std::uint32_t> seconds;
  std::optional<std::uint32_t> fps;
  std::optional<std::uint32_t> width, height;
  bool antialias = false;
  std::optional<double> start;
  std::optional<double> time;
  std::optional<std::uint32_t> quality;
  std::optional<std::uint32_t> keyframes;
  std::string watermark;
  std::optional<int> watermarkX, watermarkY;
  std::optional<int> watermarkAlpha;
  std::optional<MovieInfo> info;
  int loadTimeoutSeconds = 60;
  std::string range;               // --range FIRST-LAST or K/N, checked against the movie later
  std::vector<std::string> parts;  // --join PART...
};

// The format a name of --format or --list-codecs stands for.
std::optional<FormatIndex> FormatFromName(const std::string& name);
// The format an output's extension stands for (.avi .mov .wmv .rm .rmvb).
std::optional<FormatIndex> FormatFromExtension(const std::string& path);

// Parses the arguments after the program name. False with the message in *error.
bool ParseCommandLine(const std::vector<std::string>& args, CliOptions& options, std::string* error);

// The whole program run from a terminal; returns the exit status.
int RunCommandLine(int argc, char** argv);
