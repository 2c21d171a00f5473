// Frame capture: copies the control's off-screen frame into a bottom-up buffer at
// the depth a movie or an image needs, blends the watermark in and, on request,
// draws the mouse pointer. One buffer (the one of the current movie depth) is kept
// and reused for every frame of a recording; captures at other depths get a buffer
// of their own that the caller hands back with ReleaseFrameBits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "capture/watermark.h"
#include "output/movieformat.h"
#include "pavonix/browser/interfaces.h"

struct MovieSettings;

// Capture flags.
constexpr unsigned CAPTURE_CURSOR = 1;        // draw the mouse pointer
constexpr unsigned CAPTURE_WATERMARK = 2;     // blend the watermark even when it is switched off
constexpr unsigned CAPTURE_NO_WATERMARK = 4;  // never blend the watermark

// Converts `height` rows of `width` pixels from one depth (16 as 5-6-5, 24 as B, G, R,
// 32 as B, G, R, A) to another, source rows `srcStride` bytes apart, destination rows
// `dstStride` bytes apart. Same depth copies min(stride) bytes per row (32 bits then
// sets every fourth byte to 255); 24 to 32 leaves the fourth byte as it was. Source and
// destination must not overlap. False for a depth other than 16, 24 or 32, or for a
// stride shorter than a row's pixels.
bool ConvertFramePixels(std::uint8_t* dst, std::size_t dstStride, unsigned dstDepth,
                        const std::uint8_t* src, std::size_t srcStride, unsigned srcDepth,
                        int width, int height);

// The pointer image drawn into frames: a plain arrow, its tip (the hot spot) at (0, 0).
struct CursorShape {
  int width = 0, height = 0;
  int hotX = 0, hotY = 0;
  // One character per pixel, rows from the top: 'X' outline, '.' fill, ' ' clear.
  std::vector<const char*> rows;
};
const CursorShape& ArrowCursor();

// Draws the pointer with its hot spot at (x, y) (frame pixels from the top-left),
// cut at the frame's edges.
void DrawCursor(const FrameFormat& format, void* bits, int x, int y,
                const CursorShape& shape = ArrowCursor());

class FrameCapture {
public:
  // Where the pointer is, in pixels of the control's window from its top-left corner;
  // false when it can't be told (no window, no pointer).
  using PointerLocator = std::function<bool(int& x, int& y)>;

  FrameCapture(const MovieSettings& settings, const WatermarkBitmap& watermark);
  ~FrameCapture();
  FrameCapture(const FrameCapture&) = delete;
  FrameCapture& operator=(const FrameCapture&) = delete;

  // The control's render target (null: none; every capture then fails).
  void SetRenderTarget(pavonix::IRenderTarget* target);
  pavonix::IRenderTarget* GetRenderTarget() const { return target_.get(); }
  void SetPointerLocator(PointerLocator locator) { locator_ = std::move(locator); }

  // Fills `out` with the frame's format at `depth` (0: the movie depth) and, when `bits`
  // is given, copies the frame into a buffer and points *bits at it. False (nothing
  // said) when the depth is not 16, 24 or 32, there is no render target or no frame,
  // or the target's rows are shorter than its pixels.
  bool CaptureFrame(FrameFormat& out, void** bits, unsigned depth, unsigned flags);
  // The frame's format at a depth, without copying anything.
  bool GetFrameSize(FrameFormat& out, unsigned depth) { return CaptureFrame(out, nullptr, depth, 0); }
  // Frees bits returned by CaptureFrame unless they are the kept buffer; pointers that
  // did not come from here are left alone.
  void ReleaseFrameBits(void* bits);
  // Drops the kept buffer and forgets the movie depth.
  void ReleaseCaptureBuffer();

  unsigned GetMovieDepth() const { return movieDepth_; }
  void SetMovieDepth(unsigned depth) { movieDepth_ = depth; }
  // Buffers handed out and not released yet (the kept one included).
  std::size_t BufferCount() const { return buffers_.size(); }

private:
  struct Buffer {
    FrameFormat format;
    std::vector<std::uint8_t> pixels;
  };
  Buffer* NewBuffer(const FrameFormat& format);

  const MovieSettings& settings_;
  const WatermarkBitmap& watermark_;
  pavonix::ComPtr<pavonix::IRenderTarget> target_;
  PointerLocator locator_;
  unsigned movieDepth_ = 0;
  Buffer* cached_ = nullptr;
  std::unordered_map<const void*, std::unique_ptr<Buffer>> buffers_;  // by bits pointer
};
