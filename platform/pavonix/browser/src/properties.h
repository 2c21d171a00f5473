// The control's properties (the IControl getters and setters are in properties.cpp):
// their values, and the words of navigation types and styles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pavonix::browser {

struct Properties {
  std::int32_t backColor = 0;  // 0x00BBGGRR behind a world without a Background
  bool collision = true;
  bool headlight = true;  // the navigator's; read back after each frame
  bool showHidden = false;
  short framePacing = 16;  // least milliseconds between two frames of the schedule
  std::optional<std::uint32_t> randomSeed;  // the settings' seed of every new world
  std::vector<std::string> trustedSites;     // worlds from these hosts fetch as local ones do
  bool quietErrors = false;
  bool contextMenu = true;
  std::string navigationType = "WALK";
  std::string navigationStyle = "plan";
};

// Whether a "|"-separated list holds word (never an empty one).
bool OffersWord(const std::string& list, const std::string& word);
// WALK, FLY, EXAMINE, AVATAR or NONE.
bool KnownNavigationType(const std::string& word);
std::string JoinedWords(const std::vector<std::string>& words);
// The styles a navigation type offers, joined by "|".
std::string NavigationStylesFor(const std::string& type);

}  // namespace pavonix::browser
