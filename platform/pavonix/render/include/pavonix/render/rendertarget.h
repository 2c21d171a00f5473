// The off-screen render target: a frame buffer at exactly width x height, with
// an accumulation buffer that averages jittered passes for antialiasing, and
// the last frame readable as bottom-up rows at 16 (5-6-5), 24 (B, G, R) or
// 32 (B, G, R, A) bits per pixel, each row padded to a multiple of 4 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pavonix {

class RenderTarget {
 public:
  RenderTarget() = default;
  ~RenderTarget();
  RenderTarget(const RenderTarget&) = delete;
  RenderTarget& operator=(const RenderTarget&) = delete;

  // (Re)creates the buffers; needs a current context. Sizes from 1 to 16384.
  bool Resize(int width, int height, std::string* error);
  int Width() const { return width_; }
  int Height() const { return height_; }

  // Binds the pass buffer for drawing (viewport set to the whole target).
  void BeginPass();
  // Ends a drawn pass. Plain: the pass is the frame. Accumulate: the pass is
  // added to the running average (restart: the average starts over with it).
  void EndPass(bool accumulate, bool restart);
  int AccumulatedPasses() const { return passes_; }

  // The last frame's pixels at 16, 24 or 32 bits, bottom-up; null for another
  // depth or before the first frame. Valid until the next pass or resize.
  const std::uint8_t* Bits(int bpp, int* stride);
  static int StrideFor(int bpp, int width) { return (bpp / 8 * width + 3) & ~3; }

 private:
  void Release();
  void ReadBack();
  void Resolve();  // the average of the accumulated passes into the resolve target

  int width_ = 0, height_ = 0;
  unsigned passFbo_ = 0, passColor_ = 0, passDepth_ = 0;
  unsigned accumFbo_ = 0, accumColor_ = 0;
  unsigned resolveFbo_ = 0, resolveColor_ = 0;
  unsigned program_ = 0, vao_ = 0;
  int scaleLoc_ = -1;
  int passes_ = 0;
  bool haveFrame_ = false, frameAccumulated_ = false;
  bool resolved_ = false;  // the resolve target holds the average of the passes so far
  bool readBack_ = false;
  bool converted_[3] = {false, false, false};  // 16, 24, 32
  std::vector<std::uint8_t> bgra_;             // read back, tightly packed
  std::vector<std::uint8_t> rows_[3];          // 16, 24, 32 bits with stride
};

}  // namespace pavonix
