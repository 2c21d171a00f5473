/*
 * Describes GIF, WebP and APNG as codecs of the FFmpeg-based movie format and offers them as one
 * entry of the format table. Codecs() builds the list once; the constructor passes it to
 * FfmpegFormat with the shared container, and the availability check searches the same list for an
 * installed encoder. Each codec names its own muxer, extension and file filter, which is how one
 * format writes three file types.
 */
#include "output/animated/animatedformat.h"

#include <new>

#include "output/ffmovie/ffcodecs.h"
#include "output/formattable.h"

namespace {

// Loop for ever: "loop" for GIF and WebP, "plays" for APNG.
const ffmovie::ContainerDef kContainer{nullptr, ".gif", IDS_FILTER_GIF, {{"loop", "0"}, {"plays", "0"}}, false};

const std::vector<ffmovie::CodecDef>& Codecs() {
  using namespace ffmovie;
  // Built on the first call and kept until exit, so the returned reference stays valid for the
  // whole run.
  static const std::vector<CodecDef> codecs = [] {
    CodecDef gif{};
    gif.name = "GIF";
    gif.encoders = {"gif"};
    gif.pixels = Pixels::Palette;
    gif.sizeMultiple = 1;
    gif.quality = Quality::None;
    gif.defaultQuality = 10000;
    // Frames last whole hundredths of a second, and browsers slow down any shorter
    // than two of them.
    gif.maxRate = 50;
    gif.settings = {{"dither", IDS_SETTING_DITHER, {IDS_CHOICE_NO, IDS_CHOICE_ORDERED}, {"0", "1"}, 0, true}};
    gif.extension = ".gif";
    gif.filterId = IDS_FILTER_GIF;
    gif.muxer = "gif";
    gif.threads = 1;

    CodecDef webp{};
    webp.name = "WebP";
    webp.encoders = {"libwebp_anim"};
    webp.pixels = Pixels::Bgra;
    webp.sizeMultiple = 1;
    webp.quality = Quality::Level;
    webp.qualityOption = "quality";
    // A higher number means better quality in libwebp, so `worst` is the smaller one.
    webp.worst = 10;
    webp.best = 100;
    webp.defaultQuality = 7500;
    webp.settings = {{"lossless", IDS_SETTING_LOSSLESS, {IDS_CHOICE_NO, IDS_CHOICE_YES}, {"0", "1"}, 0}};
    webp.extension = ".webp";
    webp.filterId = IDS_FILTER_WEBP;
    webp.muxer = "webp";
    webp.threads = 1;

    CodecDef apng{};
    apng.name = "APNG";
    apng.encoders = {"apng"};
    // This layout has no alpha channel, unlike the Bgra frames given to WebP.
    apng.pixels = Pixels::Rgb24;
    apng.sizeMultiple = 1;
    apng.quality = Quality::None;
    apng.defaultQuality = 10000;
    apng.extension = ".apng";
    apng.filterId = IDS_FILTER_APNG;
    apng.muxer = "apng";
    apng.threads = 1;
    return std::vector<CodecDef>{gif, webp, apng};
  }();
  return codecs;
}

}  // namespace

AnimatedImageFormat::AnimatedImageFormat(std::string name) : FfmpegFormat(std::move(name), kContainer, Codecs()) {}

namespace {
// If there is no memory for the object, the caller gets null rather than an exception.
MovieFormat* NewAnimatedImageFormat(std::string name) { return new (std::nothrow) AnimatedImageFormat(std::move(name)); }
bool HasAnimatedImageFormatEncoder() { return ffmovie::AnyEncoderInstalled(Codecs()); }
}  // namespace

extern const FormatEntry kAnimatedImageEntry = {
    .index = FORMAT_ANIMATED_IMAGE,
    .nameId = IDS_FORMAT_ANIMATED,
    .filterId = IDS_FILTER_GIF,
    .extensions = ".gif;.webp;.apng",
    .names = "animated;animation",
    .create = NewAnimatedImageFormat,
    .available = HasAnimatedImageFormatEncoder,
};
