// One RealMedia file being encoded: RealVideo G2 through FFmpeg's rv20 encoder
// into libavformat's rm muxer, written through an I/O context of our own that
// keeps room ahead of the data, so a full disk refuses a frame whole and the
// file can still be finished with what was written before it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "helix/rmsdk.h"

namespace helix {

struct EncoderConfig {
  std::string path;
  std::string encoderName = "rv20";  // the FFmpeg encoder behind the codec
  std::uint32_t width = 0, height = 0;
  std::uint32_t colorFormat = COLOR_RGB24;
  double frameRate = 0;
  std::string encodingType = "cbr";   // cbr, vbrBitrate, vbrQuality
  std::uint32_t avgBitrate = 56000;   // bit/s
  std::uint32_t maxBitrate = 112000;  // bit/s
  std::uint32_t quality = 75;         // percent, vbrQuality
  double keyFrameInterval = 10.0;     // seconds
  double startupLatency = 4.0;        // seconds of the decoder's buffer
  bool lossProtection = false;
  std::string videoMode = "normal";   // normal, smooth, sharp, slideshow
  std::map<std::string, std::string> metadata;  // the muxer's keys: title, author, copyright, comment
};

// Bytes of one frame of the colour format (rows padded to 4 bytes); 0 for an
// unknown format.
std::uint32_t FrameBytes(std::uint32_t colorFormat, std::uint32_t width, std::uint32_t height);

class RmEncoder {
 public:
  RmEncoder();
  ~RmEncoder();
  RmEncoder(const RmEncoder&) = delete;
  RmEncoder& operator=(const RmEncoder&) = delete;

  // Creates the file and the encoder and writes the file's header.
  HX_RESULT Open(const EncoderConfig& config);
  // Encodes one frame that starts at `startMs`.
  HX_RESULT Encode(const void* data, std::uint32_t size, std::int64_t startMs);
  // Drains the encoder, writes the index and closes the file; also after a
  // failure, keeping every whole frame written.
  HX_RESULT Finish();
  std::uint32_t FramesWritten() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace helix
