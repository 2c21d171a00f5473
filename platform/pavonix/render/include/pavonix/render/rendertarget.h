// The off-screen render target: a frame buffer at exactly width x height, with
// an accumulation buffer that averages jittered passes for antialiasing, and
// the last frame readable as bottom-up rows at 16 (5-6-5), 24 (B, G, R) or
// 32 (B, G, R, A) bits per pixel, each row padded to a multiple of 4 bytes.
//
// Passes render into 8-bit pass buffers. An accumulated pass stays in its
// buffer until the buffers are full or the frame is read; then one draw adds
// them, in the order they were drawn, to the running sum in a 32-bit float
// buffer (or averages them into the frame). The driver thus runs one draw per
// pass plus one per group instead of two per pass.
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

  // Binds a pass buffer for drawing (viewport set to the whole target).
  void BeginPass();
  // Ends a drawn pass and hands it to the driver to draw at once. Plain: the
  // pass is the frame. Accumulate: the pass is added to the running average
  // (restart: the average starts over with it).
  void EndPass(bool accumulate, bool restart);
  int AccumulatedPasses() const { return passes_; }

  // The last frame's pixels at 16, 24 or 32 bits, bottom-up; null for another
  // depth or before the first frame. Valid until the next pass or resize. The
  // 32-bit rows are the rows read back from the driver, as they are.
  const std::uint8_t* Bits(int bpp, int* stride);
  static int StrideFor(int bpp, int width) { return (bpp / 8 * width + 3) & ~3; }

  // Pass buffers that hold accumulated passes not yet added to the sum, at most.
  static constexpr int kMaxPendingPasses = 16;
  // Pass buffers made so far (they are made as the passes need them).
  int PassBuffers() const { return static_cast<int>(slots_.size()); }

 private:
  struct Slot {
    unsigned fbo = 0, color = 0;
  };
  void Release();
  bool AddSlot();
  int FreeSlot();
  // Draws the sum so far plus the pending passes, times `scale`, into `fbo`.
  void Sum(unsigned fbo, float scale);
  void Fold();     // the pending passes into the running sum
  void ReadBack();
  void Resolve();  // the average of the accumulated passes into the resolve target

  int width_ = 0, height_ = 0;
  std::vector<Slot> slots_;
  int maxSlots_ = 1;
  int samplers_ = 1;  // pass buffers the sum draw reads at most
  int current_ = 0;  // the slot of the pass being drawn or of the last pass
  int pending_[kMaxPendingPasses] = {};
  int pendingCount_ = 0;
  unsigned depth_ = 0;
  unsigned accumFbo_[2] = {0, 0}, accumColor_[2] = {0, 0};
  int sumIndex_ = 0;      // the accumulation buffer holding the sum of the folded passes
  bool sumValid_ = false;  // whether any passes were folded into it
  unsigned resolveFbo_ = 0, resolveColor_ = 0;
  unsigned program_ = 0, vao_ = 0;
  int scaleLoc_ = -1, countLoc_ = -1, haveSumLoc_ = -1;
  int passes_ = 0;
  bool haveFrame_ = false, frameAccumulated_ = false;
  bool resolved_ = false;  // the resolve target holds the average of the passes so far
  bool readBack_ = false;
  bool converted_[2] = {false, false};  // 16, 24
  std::vector<std::uint8_t> bgra_;      // read back, tightly packed: the 32-bit rows
  std::vector<std::uint8_t> rows_[2];   // 16, 24 bits with stride, made when asked for
};

}  // namespace pavonix
