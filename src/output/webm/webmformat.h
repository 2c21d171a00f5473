// WebM movies (.webm) for the web: VP9, and AV1 where FFmpeg has an AV1 encoder.
#pragma once

#include "output/ffmovie/ffmovie.h"

constexpr unsigned IDS_FORMAT_WEBM = 25601;
constexpr unsigned IDS_FILTER_WEBM = 25611;

class WebmFormat final : public ffmovie::FfmpegFormat {
public:
  explicit WebmFormat(std::string name);
};
