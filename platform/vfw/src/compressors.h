// The table of installed compressors: which libavcodec encoder stands behind
// each, how frames reach it and which of its settings the user may change.
#pragma once

#include <vector>

#include "vfw/vfw.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace vfw::detail {

enum class QualityScale {
  None,    // lossless or fixed-rate: no quality setting
  QScale,  // quantiser 31 (worst) .. 1 (best)
  Crf,     // constant rate factor 51 (worst) .. 0 (best, lossless)
};

// How a key frame is obtained on request.
enum class KeyFrames {
  Intra,     // every frame is a key frame
  PictType,  // the encoder honours a frame marked as intra
  Restart,   // the first frame after (re)starting the encoder is the key frame
};

// How a setting reaches the encoder.
struct SettingTarget {
  const char* option;                // AVOption name (searched in the encoder's own options too)
  std::vector<const char*> values;   // for a Choice: the option value of each choice; empty: number
};

struct SettingDef {
  CompressorSetting setting;
  SettingTarget target;
};

// One row of the table, written with designated initialisers; a field left out takes
// the default below. The depths a compressor accepts are those with a pixel format.
struct CompressorDef {
  const char* encoder = nullptr;      // libavcodec encoder name
  FOURCC handler = 0;                 // fccHandler and the FOURCC of the compressed frames
  const char* name = nullptr;         // short name (registry key)
  const char* description = nullptr;  // human name
  QualityScale quality = QualityScale::None;
  DWORD defaultQuality = 0;  // 0..10000 when there is a quality scale
  KeyFrames keyFrames = KeyFrames::Intra;
  // What the encoder is fed per input depth; none: that depth is not accepted.
  AVPixelFormat pixel16 = AV_PIX_FMT_NONE;  // 16 bits (5-6-5)
  AVPixelFormat pixel24 = AV_PIX_FMT_NONE;
  AVPixelFormat pixel32 = AV_PIX_FMT_NONE;
  int sizeMultiple = 1;  // width and height must be multiples of this
  std::vector<SettingDef> settings;
  // Threads that share one frame (a compressor gives each frame back before the next
  // comes, so threads that work on several frames at once are of no use). The count is
  // fixed: encoders cut a frame into as many slices as they have threads, and a movie
  // must be the same on every machine. 1: the encoder works on one thread.
  int threads = 1;
  // FFV1: the slices a frame is cut into (one thread each) where the frame is large
  // enough for them; 0: the encoder's own layout.
  int slices = 0;
};

// The compressors whose encoder this system's libavcodec provides, in
// enumeration order.
const std::vector<const CompressorDef*>& InstalledCompressors();
const CompressorDef* FindCompressor(FOURCC handler);

}  // namespace vfw::detail
