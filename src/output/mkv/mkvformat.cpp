/*
 * Describes the Matroska output as data: a container record and a codec list go to the shared
 * FfmpegFormat base, and the class adds nothing but its constructor. The table entry at the end
 * carries one function that makes the format and one that asks whether an encoder is installed,
 * both working from the same codec list.
 */
#include "output/mkv/mkvformat.h"

#include <new>

#include "output/ffmovie/ffcodecs.h"
#include "output/formattable.h"

namespace {

const ffmovie::ContainerDef kContainer{"matroska", ".mkv", IDS_FILTER_MATROSKA, {}, true};

ffmovie::CodecDef Ffv1() {
  using namespace ffmovie;
  CodecDef d{};
  d.name = "FFV1";
  d.encoders = {"ffv1"};
  d.pixels = Pixels::Bgr0;  // the captured colours as they are
  d.sizeMultiple = 1;
  d.quality = Quality::None;
  d.defaultQuality = 10000;
  d.interFrame = false;
  // Version 3 with checksummed slices: damage stays inside a slice and is found. Each
  // slice is coded on a thread of its own.
  d.fixed = {{"level", "3"}, {"slicecrc", "1"}, {"coder", "range_def"}};
  d.slices = 16;
  d.threads = 16;
  return d;
}

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// FFV1 must stay in front to be the first choice.
const std::vector<ffmovie::CodecDef>& Codecs() {
  static const std::vector<ffmovie::CodecDef> codecs = [] {
    std::vector<ffmovie::CodecDef> list = {Ffv1(), ffmovie::H264Codec(), ffmovie::H265Codec()};
    for (const auto& av1 : ffmovie::Av1Codecs()) list.push_back(av1);
    list.push_back(ffmovie::Mpeg4Part2Codec());
    return list;
  }();
  return codecs;
}

}  // namespace

MatroskaFormat::MatroskaFormat(std::string name) : FfmpegFormat(std::move(name), kContainer, Codecs()) {}

namespace {
// Null when there is no memory for the object.
MovieFormat* NewMatroskaFormat(std::string name) { return new (std::nothrow) MatroskaFormat(std::move(name)); }
bool HasMatroskaFormatEncoder() { return ffmovie::AnyEncoderInstalled(Codecs()); }
}  // namespace

// Without extern, a const at namespace scope would be visible in this file only.
extern const FormatEntry kMatroskaEntry = {
    .index = FORMAT_MATROSKA,
    .nameId = IDS_FORMAT_MATROSKA,
    .filterId = IDS_FILTER_MATROSKA,
    .extensions = ".mkv",
    .names = "mkv;matroska",
    .create = NewMatroskaFormat,
    .available = HasMatroskaFormatEncoder,
};
