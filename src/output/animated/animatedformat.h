// Animated images for pages and slides: GIF with one palette made for the whole
// movie, animated WebP and APNG. Each entry writes its own file type; all loop.
#pragma once

#include "output/ffmovie/ffmovie.h"

constexpr unsigned IDS_FORMAT_ANIMATED = 25603;
constexpr unsigned IDS_FILTER_GIF = 25613;
constexpr unsigned IDS_FILTER_WEBP = 25614;
constexpr unsigned IDS_FILTER_APNG = 25615;

class AnimatedImageFormat final : public ffmovie::FfmpegFormat {
public:
  explicit AnimatedImageFormat(std::string name);
};
