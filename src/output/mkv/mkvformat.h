// Matroska movies (.mkv): FFV1 first, lossless, for archives (the decoded frames are
// the recorded ones, bit for bit), then the codecs of MPEG-4 movies.
#pragma once

#include "output/ffmovie/ffmovie.h"

constexpr unsigned IDS_FORMAT_MATROSKA = 25602;
constexpr unsigned IDS_FILTER_MATROSKA = 25612;

class MatroskaFormat final : public ffmovie::FfmpegFormat {
public:
  explicit MatroskaFormat(std::string name);
};
