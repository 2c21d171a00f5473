/*
 * Builds a fixed table of video compressors, tying a FOURCC to a libavcodec encoder, the pixel
 * formats it is fed and the settings a user may change. Small builder functions pair a setting as
 * the user sees it with the encoder option it drives, so its range and its option values come from
 * one call. The table is created on first use and stays constant; a second list, also made once,
 * points at the rows whose encoder libavcodec can find. Lookups by FOURCC go through that second
 * list, so a row without its encoder behaves as if it did not exist.
 */
#include "compressors.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vfw::detail {
namespace {

using Kind = CompressorSetting::Kind;

// Builds a setting whose stored value is an index into both lists, so labels and values must have
// the same length and order: for the x264 preset, 5 shows "Medium" and sends "medium". A saved
// state holds the index too, so reordering or inserting choices changes what existing states mean.
SettingDef Choice(const char* key, const char* label, int def, std::vector<std::string> labels,
                  const char* option, std::vector<const char*> values) {
  CompressorSetting s;
  s.key = key;
  s.label = label;
  s.kind = Kind::Choice;
  s.minimum = 0;
  // The size is read before the labels are moved away below. Nine labels give a maximum of 8; an
  // empty list would give -1, below the minimum, so at least one label is needed.
  s.maximum = static_cast<int>(labels.size()) - 1;
  s.defaultValue = def;
  s.choices = std::move(labels);
  return {s, {option, std::move(values)}};
}

// Leaves the list of option values empty, which tells ApplySettings in icm.cpp to pass the number
// itself. The range has to lie within what the encoder option accepts, since a refused value keeps
// the encoder from opening.
SettingDef Number(const char* key, const char* label, int minimum, int maximum, int def,
                  const char* option) {
  CompressorSetting s;
  s.key = key;
  s.label = label;
  s.kind = Kind::Number;
  s.minimum = minimum;
  s.maximum = maximum;
  s.defaultValue = def;
  return {s, {option, {}}};
}

// Works like a choice with two entries: 0 picks the off string and 1 the on string. Both are sent
// explicitly, so a switch that is off overrides the encoder's own default.
SettingDef Switch(const char* key, const char* label, int def, const char* option,
                  const char* off, const char* on) {
  CompressorSetting s;
  s.key = key;
  s.label = label;
  s.kind = Kind::Switch;
  s.minimum = 0;
  s.maximum = 1;
  s.defaultValue = def;
  return {s, {option, {off, on}}};
}

// Returns a new vector on each call, so the mpeg4 row can append to its own without changing the
// two msmpeg4 rows that start from the same settings.
std::vector<SettingDef> MpegSettings() {
  return {
      Choice("mbd", "Macroblock decision", 0, {"Simple", "Fewest bits", "Best rate distortion"},
             "mbd", {"simple", "bits", "rd"}),
      Switch("trellis", "Trellis quantisation", 0, "trellis", "0", "1"),
  };
}

// The rows stay at fixed addresses for the life of the program, which the pointers kept by
// InstalledCompressors and by open compressors depend on.
const std::vector<CompressorDef>& AllCompressors() {
  // Row order is the enumeration order, so a row added in the middle shifts the indexes ICInfo
  // answers to. Handlers must be unique, as a lookup stops at the first match. Each x264 tune
  // value includes zerolatency, even the one for "Any", because Compress expects a packet back for
  // the frame it has just sent.
  static const std::vector<CompressorDef> table = {
      {.encoder = "mjpeg",
       .handler = mmioFOURCC('M', 'J', 'P', 'G'),
       .name = "mjpeg",
       .description = "Motion JPEG",
       .quality = QualityScale::QScale,
       .defaultQuality = 7500,
       .keyFrames = KeyFrames::Intra,
       .pixel16 = AV_PIX_FMT_YUVJ420P,
       .pixel24 = AV_PIX_FMT_YUVJ420P,
       .pixel32 = AV_PIX_FMT_YUVJ420P,
       .settings = {Choice("chroma", "Colour resolution", 0, {"4:2:0", "4:2:2", "4:4:4"}, "pixel_format",
                           {"yuvj420p", "yuvj422p", "yuvj444p"}),
                    Switch("huffman", "Optimal Huffman tables", 1, "huffman", "default", "optimal")},
       .threads = 8},
      {.encoder = "mpeg4",
       .handler = mmioFOURCC('F', 'M', 'P', '4'),
       .name = "fmp4",
       .description = "MPEG-4 Part 2",
       .quality = QualityScale::QScale,
       .defaultQuality = 7500,
       .keyFrames = KeyFrames::PictType,
       .pixel16 = AV_PIX_FMT_YUV420P,
       .pixel24 = AV_PIX_FMT_YUV420P,
       .pixel32 = AV_PIX_FMT_YUV420P,
       .sizeMultiple = 2,
       .settings =
           [] {
             auto s = MpegSettings();
             // The signed form changes one bit of flags and keeps the rest. mv4 and qpel both
             // write to this option, so a plain value from the second would wipe out the first.
             s.push_back(Switch("mv4", "Four motion vectors per macroblock", 0, "flags", "-mv4", "+mv4"));
             s.push_back(Switch("qpel", "Quarter-pixel motion", 0, "flags", "-qpel", "+qpel"));
             return s;
           }(),
       .threads = 8},
      {.encoder = "libx264",
       .handler = mmioFOURCC('H', '2', '6', '4'),
       .name = "x264",
       .description = "H.264 (x264)",
       .quality = QualityScale::Crf,
       .defaultQuality = 7500,
       .keyFrames = KeyFrames::PictType,
       .pixel16 = AV_PIX_FMT_YUV420P,
       .pixel24 = AV_PIX_FMT_YUV420P,
       .pixel32 = AV_PIX_FMT_YUV420P,
       .sizeMultiple = 2,
       .settings = {Choice("preset", "Speed", 5,
                           {"Ultra fast", "Super fast", "Very fast", "Faster", "Fast", "Medium", "Slow",
                            "Slower", "Very slow"},
                           "preset",
                           {"ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow",
                            "slower", "veryslow"}),
                    Choice("tune", "Content", 0, {"Any", "Film", "Animation", "Still images", "Grain"},
                           "tune",
                           {"zerolatency", "film,zerolatency", "animation,zerolatency",
                            "stillimage,zerolatency", "grain,zerolatency"})},
       .threads = 8},
      {.encoder = "huffyuv",
       .handler = mmioFOURCC('H', 'F', 'Y', 'U'),
       .name = "huffyuv",
       .description = "HuffYUV",
       .keyFrames = KeyFrames::Intra,
       .pixel24 = AV_PIX_FMT_RGB24,
       .pixel32 = AV_PIX_FMT_BGRA,
       // (median prediction works on YUV only, and the frames here are RGB)
       .settings = {Choice("pred", "Prediction", 0, {"Left", "Plane"}, "pred", {"left", "plane"})}},
      {.encoder = "ffv1",
       .handler = mmioFOURCC('F', 'F', 'V', '1'),
       .name = "ffv1",
       .description = "FFV1",
       .keyFrames = KeyFrames::Restart,
       .pixel24 = AV_PIX_FMT_0RGB32,
       .pixel32 = AV_PIX_FMT_0RGB32,
       .settings = {Choice("coder", "Entropy coder", 1, {"Golomb-Rice", "Range coder"}, "coder",
                           {"rice", "range_def"}),
                    Choice("context", "Context model", 0, {"Small", "Large"}, "context", {"0", "1"})},
       .threads = 16,
       .slices = 16},
      {.encoder = "utvideo",
       .handler = mmioFOURCC('U', 'L', 'R', 'G'),
       .name = "utvideo",
       .description = "Ut Video",
       .keyFrames = KeyFrames::Intra,
       .pixel24 = AV_PIX_FMT_GBRP,
       .pixel32 = AV_PIX_FMT_GBRP,
       .settings = {Choice("pred", "Prediction", 1, {"None", "Left", "Median"}, "pred",
                           {"none", "left", "median"})}},
      {.encoder = "magicyuv",
       .handler = mmioFOURCC('M', 'A', 'G', 'Y'),
       .name = "magicyuv",
       .description = "MagicYUV",
       .keyFrames = KeyFrames::Intra,
       .pixel24 = AV_PIX_FMT_GBRP,
       .pixel32 = AV_PIX_FMT_GBRP,
       .settings = {Choice("pred", "Prediction", 0, {"Left", "Gradient", "Median"}, "pred",
                           {"left", "gradient", "median"})}},
      {.encoder = "cinepak",
       .handler = mmioFOURCC('c', 'v', 'i', 'd'),
       .name = "cinepak",
       .description = "Cinepak",
       .quality = QualityScale::QScale,
       .defaultQuality = 7500,
       .keyFrames = KeyFrames::Restart,
       .pixel24 = AV_PIX_FMT_RGB24,
       .pixel32 = AV_PIX_FMT_RGB24,
       .sizeMultiple = 4,
       .settings = {Number("strips", "Largest number of strips", 1, 32, 3, "max_strips"),
                    Number("iterations", "Extra codebook passes", 0, 10, 2, "max_extra_cb_iterations")}},
      {.encoder = "msvideo1",
       .handler = mmioFOURCC('C', 'R', 'A', 'M'),
       .name = "msvc",
       .description = "Microsoft Video 1",
       .keyFrames = KeyFrames::Restart,
       .pixel16 = AV_PIX_FMT_RGB555LE,
       .sizeMultiple = 4},
      {.encoder = "zmbv",
       .handler = mmioFOURCC('Z', 'M', 'B', 'V'),
       .name = "zmbv",
       .description = "Zip Motion Blocks Video",
       .keyFrames = KeyFrames::Restart,
       .pixel16 = AV_PIX_FMT_RGB565LE,
       .pixel24 = AV_PIX_FMT_BGR0,
       .pixel32 = AV_PIX_FMT_BGR0,
       .settings = {Number("level", "Compression level", 0, 9, 6, "compression_level")}},
      {.encoder = "msmpeg4v2",
       .handler = mmioFOURCC('M', 'P', '4', '2'),
       .name = "mp42",
       .description = "Microsoft MPEG-4 v2",
       .quality = QualityScale::QScale,
       .defaultQuality = 7500,
       .keyFrames = KeyFrames::PictType,
       .pixel16 = AV_PIX_FMT_YUV420P,
       .pixel24 = AV_PIX_FMT_YUV420P,
       .pixel32 = AV_PIX_FMT_YUV420P,
       .sizeMultiple = 2,
       .settings = MpegSettings()},
      {.encoder = "msmpeg4",
       .handler = mmioFOURCC('M', 'P', '4', '3'),
       .name = "mp43",
       .description = "Microsoft MPEG-4 v3",
       .quality = QualityScale::QScale,
       .defaultQuality = 7500,
       .keyFrames = KeyFrames::PictType,
       .pixel16 = AV_PIX_FMT_YUV420P,
       .pixel24 = AV_PIX_FMT_YUV420P,
       .pixel32 = AV_PIX_FMT_YUV420P,
       .sizeMultiple = 2,
       .settings = MpegSettings()},
  };
  return table;
}

}  // namespace

const std::vector<const CompressorDef*>& InstalledCompressors() {
  // The search runs once, on the first call. A missing encoder moves the rows after it up by one,
  // so an index can differ between systems while the FOURCC stays the same.
  static const std::vector<const CompressorDef*> installed = [] {
    std::vector<const CompressorDef*> list;
    for (const CompressorDef& def : AllCompressors())
      if (avcodec_find_encoder_by_name(def.encoder)) list.push_back(&def);
    return list;
  }();
  return installed;
}

// Compares the codes exactly, so case matters: 'cvid' is found where 'CVID' is not. Null means an
// unknown code or one whose encoder is absent; ICOpen answers both with a null handle.
const CompressorDef* FindCompressor(FOURCC handler) {
  for (const CompressorDef* def : InstalledCompressors())
    if (def->handler == handler) return def;
  return nullptr;
}

}  // namespace vfw::detail
