#include "output/mp4/mp4format.h"

#include <new>

#include "output/ffmovie/ffcodecs.h"
#include "output/formattable.h"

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

namespace {
MovieFormat* NewMp4Format(std::string name) { return new (std::nothrow) Mp4Format(std::move(name)); }
bool HasMp4FormatEncoder() { return ffmovie::AnyEncoderInstalled(Codecs()); }
}  // namespace

extern const FormatEntry kMp4Entry = {
    .index = FORMAT_MP4,
    .nameId = IDS_FORMAT_MP4,
    .filterId = IDS_FILTER_MP4,
    .extensions = ".mp4;.m4v",
    .names = "mp4;mpeg4",
    .create = NewMp4Format,
    .available = HasMp4FormatEncoder,
};
