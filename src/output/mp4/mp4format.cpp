#include "mp4format.h"

#include "ffcodecs.h"

namespace {

const ffmovie::ContainerDef kContainer{"mp4", ".mp4", IDS_FILTER_MP4, {{"movflags", "+faststart"}}, true};

const std::vector<ffmovie::CodecDef>& Codecs() {
  static const std::vector<ffmovie::CodecDef> codecs = [] {
    std::vector<ffmovie::CodecDef> list = {ffmovie::H264Codec(), ffmovie::H265Codec()};
    for (const auto& av1 : ffmovie::Av1Codecs()) list.push_back(av1);
    list.push_back(ffmovie::Mpeg4Part2Codec());
    return list;
  }();
  return codecs;
}

}  // namespace

Mp4Format::Mp4Format(std::string name) : FfmpegFormat(std::move(name), kContainer, Codecs()) {}
