/*
 * Describes WebM to the shared FFmpeg format class: one container, a codec list with VP9 ahead of
 * the shared AV1 entries, and a format table entry whose availability test reads the same list the
 * constructor hands over.
 */
#include "output/webm/webmformat.h"

#include <new>

#include "output/ffmovie/ffcodecs.h"
#include "output/formattable.h"

namespace {

const ffmovie::ContainerDef kContainer{"webm", ".webm", IDS_FILTER_WEBM, {}, true};

ffmovie::CodecDef Vp9() {
  using namespace ffmovie;
  CodecDef d{};
  d.name = "VP9";
  d.encoders = {"libvpx-vp9"};
  d.pixels = Pixels::Yuv420;
  d.sizeMultiple = 2;
  d.quality = Quality::Crf;
  // A lower CRF means better quality, so the worst value is the larger number.
  d.worst = 55;
  d.best = 15;
  d.defaultQuality = 7500;
  d.interFrame = true;
  // Labels and values pair by position: Fastest passes 5, Smallest passes 1. Reorder both lists
  // together.
  d.settings = {{"cpu-used", IDS_SETTING_SPEED, {IDS_CHOICE_FASTEST, IDS_CHOICE_FAST, IDS_CHOICE_BALANCED, IDS_CHOICE_SMALLEST},
                 {"5", "4", "2", "1"}, 1}};
  d.fixed = {{"deadline", "good"}, {"row-mt", "1"}};
  return d;
}

const std::vector<ffmovie::CodecDef>& Codecs() {
  static const std::vector<ffmovie::CodecDef> codecs = [] {
    std::vector<ffmovie::CodecDef> list = {Vp9()};
    for (const auto& av1 : ffmovie::Av1Codecs()) list.push_back(av1);
    return list;
  }();
  return codecs;
}

}  // namespace

WebmFormat::WebmFormat(std::string name) : FfmpegFormat(std::move(name), kContainer, Codecs()) {}

namespace {
MovieFormat* NewWebmFormat(std::string name) { return new (std::nothrow) WebmFormat(std::move(name)); }
bool HasWebmFormatEncoder() { return ffmovie::AnyEncoderInstalled(Codecs()); }
}  // namespace

// Without extern, a const object at namespace scope would be visible in this file alone.
extern const FormatEntry kWebmEntry = {
    .index = FORMAT_WEBM,
    .nameId = IDS_FORMAT_WEBM,
    .filterId = IDS_FILTER_WEBM,
    .extensions = ".webm",
    .names = "webm",
    .create = NewWebmFormat,
    .available = HasWebmFormatEncoder,
};
