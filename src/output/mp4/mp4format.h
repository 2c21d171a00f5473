// MPEG-4 movies (.mp4) for players and browsers: H.264 first, then H.265, AV1 and
// MPEG-4 Part 2, the index at the front of the file so playing starts at once.
#pragma once

#include "output/ffmovie/ffmovie.h"

constexpr unsigned IDS_FORMAT_MP4 = 25600;
constexpr unsigned IDS_FILTER_MP4 = 25610;

class Mp4Format final : public ffmovie::FfmpegFormat {
public:
  explicit Mp4Format(std::string name);
};
