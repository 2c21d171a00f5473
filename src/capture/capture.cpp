/*
 * Converts rendered frames between 16, 24 and 32 bits and finishes them with a watermark and a
 * pointer image. CaptureFrame checks what the render target delivers, picks the kept buffer or a
 * new one, and has ConvertFramePixels choose a row routine for the pair of depths; the watermark
 * and then the pointer go on top. Buffers live in a map keyed by the address of their pixels,
 * which is the pointer callers get and later hand to ReleaseFrameBits.
 */
#include "capture/capture.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "app/base/moviesettings.h"

namespace {

// Pixels are read and written as little-endian words: B, G, R, A in bytes 0 to 3.
static_assert(std::endian::native == std::endian::little, "the conversions assume a little-endian machine");

struct Bgr {
  std::uint8_t b, g, r;
};

// memcpy allows addresses that are not a multiple of four, which 24-bit rows produce all the time,
// and keeps within the aliasing rules.
inline std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline std::uint32_t Load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(std::uint8_t* p, std::uint32_t v) {
  const auto h = static_cast<std::uint16_t>(v);
  std::memcpy(p, &h, 2);
}

// 5-6-5 from a word holding B, G, R in its low three bytes.
inline std::uint32_t Pack565(std::uint32_t bgr) {
  // Each shift brings a channel's top bits to their place and the mask drops the rest, the fourth
  // byte included. 0xFF8040 (R FF, G 80, B 40) becomes 0xF800 | 0x0400 | 0x0008 = 0xFC08.
  return ((bgr >> 8) & 0xF800u) | ((bgr >> 5) & 0x07E0u) | ((bgr >> 3) & 0x001Fu);
}
// B, G, R in the low three bytes of a word from 5-6-5.
inline std::uint32_t Unpack565(std::uint32_t v) {
  // The low bits lost in packing come back as zeros, not as copies of the high bits: 0xFC08 gives
  // 0xF88040, and white 0xFFFF gives 0xF8FCF8 rather than 0xFFFFFF.
  return ((v & 0x1Fu) << 3) | (((v >> 3) & 0xFCu) << 8) | (((v >> 8) & 0xF8u) << 16);
}

// Calls pixel(x) for x from 0 to w - 1: in blocks of a fixed count, which the
// compiler turns into vector code even at its cheapest vectorising setting, then
// the pixels left over one by one.
template <typename Pixel>
inline void EachPixel(std::size_t w, Pixel pixel) {
  constexpr std::size_t kBlock = 16;
  std::size_t x = 0;
  // The bound is tested as x + kBlock <= w because w - kBlock would wrap round for rows under 16
  // pixels. With w = 35 two blocks run and three pixels are left.
  for (; x + kBlock <= w; x += kBlock)
    for (std::size_t i = 0; i < kBlock; ++i) pixel(x + i);
  for (; x < w; ++x) pixel(x);
}

// One row each: `w` pixels from s to d, the two never overlapping, without branches
// inside the loops.
void Row32To32(std::uint8_t* __restrict d, const std::uint8_t* __restrict s, std::size_t w) {
  EachPixel(w, [=](std::size_t x) { Store32(d + 4 * x, Load32(s + 4 * x) | 0xFF000000u); });
}

void Row32To24Words(std::uint8_t* __restrict d, const std::uint8_t* __restrict s, std::size_t w) {
  std::size_t x = 0;
  // Four pixels (16 bytes) become three words (12 bytes).
  for (; x + 4 <= w; x += 4, s += 16, d += 12) {
    const std::uint32_t p0 = Load32(s), p1 = Load32(s + 4), p2 = Load32(s + 8), p3 = Load32(s + 12);
    // Each word is filled up from the next pixel: the first holds B0 G0 R0 B1, the second G1 R1 B2
    // G2, the third R2 B3 G3 R3.
    Store32(d, (p0 & 0xFFFFFFu) | (p1 << 24));
    Store32(d + 4, ((p1 >> 8) & 0xFFFFu) | (p2 << 16));
    Store32(d + 8, ((p2 >> 16) & 0xFFu) | (p3 << 8));
  }
  // The last one to three pixels go byte by byte, since a four-byte store would write past the end
  // of the row's pixels.
  for (; x < w; ++x, s += 4, d += 3) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  }
}

// The fourth byte of each destination pixel stays as it was.
void Row24To32(std::uint8_t* __restrict d, const std::uint8_t* __restrict s, std::size_t w) {
  std::size_t x = 0;
  for (; x + 4 <= w; x += 4, s += 12, d += 16) {
    // The three words hold B0 G0 R0 B1, G1 R1 B2 G2 and R2 B3 G3 R3, so pixels 1 and 2 are each
    // put together from two words. Every store first reads the destination word to keep its top
    // byte.
    const std::uint32_t w0 = Load32(s), w1 = Load32(s + 4), w2 = Load32(s + 8);
    Store32(d, (Load32(d) & 0xFF000000u) | (w0 & 0xFFFFFFu));
    Store32(d + 4, (Load32(d + 4) & 0xFF000000u) | (w0 >> 24) | ((w1 & 0xFFFFu) << 8));
    Store32(d + 8, (Load32(d + 8) & 0xFF000000u) | (w1 >> 16) | ((w2 & 0xFFu) << 16));
    Store32(d + 12, (Load32(d + 12) & 0xFF000000u) | (w2 >> 8));
  }
  for (; x < w; ++x, s += 3, d += 4) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  }
}

void Row32To16(std::uint8_t* __restrict d, const std::uint8_t* __restrict s, std::size_t w) {
  EachPixel(w, [=](std::size_t x) { Store16(d + 2 * x, Pack565(Load32(s + 4 * x))); });
}

// The pixel is built from single bytes because a four-byte load of the row's last pixel would read
// one byte beyond it.
void Row24To16(std::uint8_t* __restrict d, const std::uint8_t* __restrict s, std::size_t w) {
  for (std::size_t x = 0; x < w; ++x) {
    const std::uint8_t* p = s + 3 * x;
    const std::uint32_t bgr = p[0] | (static_cast<std::uint32_t>(p[1]) << 8) | (static_cast<std::uint32_t>(p[2]) << 16);
    Store16(d + 2 * x, Pack565(bgr));
  }
}

void Row16To32(std::uint8_t* __restrict d, const std::uint8_t* __restrict s, std::size_t w) {
  EachPixel(w, [=](std::size_t x) { Store32(d + 4 * x, Unpack565(Load16(s + 2 * x)) | 0xFF000000u); });
}

void Row16To24(std::uint8_t* __restrict d, const std::uint8_t* __restrict s, std::size_t w) {
  for (std::size_t x = 0; x < w; ++x) {
    const std::uint32_t bgr = Unpack565(Load16(s + 2 * x));
    std::uint8_t* p = d + 3 * x;
    p[0] = static_cast<std::uint8_t>(bgr);
    p[1] = static_cast<std::uint8_t>(bgr >> 8);
    p[2] = static_cast<std::uint8_t>(bgr >> 16);
  }
}

#if defined(__x86_64__) || defined(__i386__)
// With byte shuffles (SSSE3, present on every x86-64 processor of the last fifteen
// years and asked for at run time) whole blocks of pixels move at once; what is left
// of a row goes the word-wise way. 32 to 24 bits: 16 pixels become 48 bytes in three
// moves, about as fast as copying the bytes.
typedef std::uint8_t Bytes16 __attribute__((vector_size(16)));

// Must run only after HaveShuffles has returned true, as the function is compiled for instructions
// an older processor lacks.
__attribute__((target("ssse3"))) void Row32To24Shuffled(std::uint8_t* __restrict d,
                                                         const std::uint8_t* __restrict s, std::size_t w) {
  std::size_t x = 0;
  for (; x + 16 <= w; x += 16, s += 64, d += 48) {
    Bytes16 a, b, c, e;
    std::memcpy(&a, s, 16);
    std::memcpy(&b, s + 16, 16);
    std::memcpy(&c, s + 32, 16);
    std::memcpy(&e, s + 48, 16);
    // Indices 0 to 15 pick from the first vector and 16 to 31 from the second; every fourth byte
    // is skipped. o0 takes pixels 0 to 4 and the blue of pixel 5, o1 goes on with that pixel's
    // green and ends at the green of pixel 10, and o2 starts with the red of pixel 10.
    const Bytes16 o0 = __builtin_shufflevector(a, b, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20);
    const Bytes16 o1 = __builtin_shufflevector(b, c, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25);
    const Bytes16 o2 = __builtin_shufflevector(c, e, 10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25, 26, 28, 29, 30);
    std::memcpy(d, &o0, 16);
    std::memcpy(d + 16, &o1, 16);
    std::memcpy(d + 32, &o2, 16);
  }
  // s and d have already moved on with the blocks, so only the count needs adjusting; 0 to 15
  // pixels remain.
  Row32To24Words(d, s, w - x);
}

// 5-6-5 from eight pixels at a time: the arithmetic on four words at once, then the
// low halves of the words side by side.
typedef std::uint32_t Words4 __attribute__((vector_size(16)));
typedef std::uint16_t Halves8 __attribute__((vector_size(16)));

// Does the same arithmetic as Pack565, so the pixels it hands to Row32To16 at the end of a row
// match the ones before. Like the other shuffled routine it needs HaveShuffles to be true.
__attribute__((target("ssse3"))) void Row32To16Shuffled(std::uint8_t* __restrict d,
                                                         const std::uint8_t* __restrict s, std::size_t w) {
  std::size_t x = 0;
  for (; x + 8 <= w; x += 8, s += 32, d += 16) {
    Words4 a, b;
    std::memcpy(&a, s, 16);
    std::memcpy(&b, s + 16, 16);
    a = ((a >> 8) & 0xF800u) | ((a >> 5) & 0x07E0u) | ((a >> 3) & 0x001Fu);
    b = ((b >> 8) & 0xF800u) | ((b >> 5) & 0x07E0u) | ((b >> 3) & 0x001Fu);
    Halves8 ha, hb;
    std::memcpy(&ha, &a, 16);
    std::memcpy(&hb, &b, 16);
    // After the masks each word's value fits its low half, which on a little-endian machine is the
    // even-numbered one; the odd halves are zero and are left out.
    const Halves8 out = __builtin_shufflevector(ha, hb, 0, 2, 4, 6, 8, 10, 12, 14);
    std::memcpy(d, &out, 16);
  }
  Row32To16(d, s, w - x);
}

// The processor is asked once, on the first call, and the answer is kept in a static for later
// frames.
bool HaveShuffles() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return have;
}
#endif

// At 32 bits only B, G and R are written; the fourth byte keeps the value it had.
inline void Write(std::uint8_t* p, unsigned depth, Bgr c) {
  if (depth == 16) {
    Store16(p, Pack565(c.b | (static_cast<std::uint32_t>(c.g) << 8) | (static_cast<std::uint32_t>(c.r) << 16)));
    return;
  }
  p[0] = c.b;
  p[1] = c.g;
  p[2] = c.r;
}

bool ValidDepth(unsigned depth) { return depth == 16 || depth == 24 || depth == 32; }

}  // namespace

bool ConvertFramePixels(std::uint8_t* dst, std::size_t dstStride, unsigned dstDepth,
                        const std::uint8_t* src, std::size_t srcStride, unsigned srcDepth,
                        int width, int height) {
  // Negative sizes must be refused before the cast below, which would turn them into huge counts.
  // Nothing has been written when the function returns false.
  if (!ValidDepth(dstDepth) || !ValidDepth(srcDepth) || width < 0 || height < 0) return false;
  const std::size_t w = static_cast<std::size_t>(width);
  // Rows shorter than their pixels would run into the next row or past the end.
  if (srcStride < w * (srcDepth / 8) || dstStride < w * (dstDepth / 8)) return false;
  const auto rows = [&](auto row) {
    for (int y = 0; y < height; ++y)
      row(dst + static_cast<std::size_t>(y) * dstStride, src + static_cast<std::size_t>(y) * srcStride);
  };
  // For equal depths this covers at least the pixels, thanks to the stride check, so same - 4 * w
  // below can't wrap. It takes in the padding as well, so with equal depths both buffers must be
  // readable or writable for that many bytes in the last row too.
  const std::size_t same = std::min(srcStride, dstStride);
  // The two depths are joined into one decimal key, source first: 32 to 24 bits is 3224.
  switch (srcDepth * 100 + dstDepth) {
    case 3232:
      // The whole of each row is copied as it stands, past the pixels too.
      rows([&](std::uint8_t* d, const std::uint8_t* s) {
        Row32To32(d, s, w);
        std::memcpy(d + 4 * w, s + 4 * w, same - 4 * w);
      });
      break;
    case 2424:
    case 1616:
      rows([&](std::uint8_t* d, const std::uint8_t* s) { std::memcpy(d, s, same); });
      break;
    case 3224:
#if defined(__x86_64__) || defined(__i386__)
      if (HaveShuffles()) {
        rows([&](std::uint8_t* d, const std::uint8_t* s) { Row32To24Shuffled(d, s, w); });
        break;
      }
#endif
      rows([&](std::uint8_t* d, const std::uint8_t* s) { Row32To24Words(d, s, w); });
      break;
    case 3216:
#if defined(__x86_64__) || defined(__i386__)
      if (HaveShuffles()) {
        rows([&](std::uint8_t* d, const std::uint8_t* s) { Row32To16Shuffled(d, s, w); });
        break;
      }
#endif
      rows([&](std::uint8_t* d, const std::uint8_t* s) { Row32To16(d, s, w); });
      break;
    case 2432: rows([&](std::uint8_t* d, const std::uint8_t* s) { Row24To32(d, s, w); }); break;
    case 2416: rows([&](std::uint8_t* d, const std::uint8_t* s) { Row24To16(d, s, w); }); break;
    case 1632: rows([&](std::uint8_t* d, const std::uint8_t* s) { Row16To32(d, s, w); }); break;
    case 1624: rows([&](std::uint8_t* d, const std::uint8_t* s) { Row16To24(d, s, w); }); break;
    default: return false;
  }
  return true;
}

// Built on the first call and shared afterwards. DrawCursor indexes each row up to width, so every
// string must have at least 12 characters.
const CursorShape& ArrowCursor() {
  static const CursorShape arrow = [] {
    CursorShape c;
    c.rows = {
        "X           ", "XX          ", "X.X         ", "X..X        ", "X...X       ",
        "X....X      ", "X.....X     ", "X......X    ", "X.......X   ", "X........X  ",
        "X.........X ", "X......XXXXX", "X...X..X    ", "X..XX..X    ", "X.X  X..X   ",
        "XX   X..X   ", "X     X..X  ", "      X..X  ", "       XX   ",
    };
    c.width = 12;
    c.height = static_cast<int>(c.rows.size());
    return c;
  }();
  return arrow;
}

void DrawCursor(const FrameFormat& format, void* bits, int x, int y, const CursorShape& shape) {
  const unsigned depth = format.biBitCount;
  if (!bits || !ValidDepth(depth)) return;
  const int fw = format.biWidth, fh = format.biHeight < 0 ? -format.biHeight : format.biHeight;
  const std::size_t stride = format.RowStride();
  auto* base = static_cast<std::uint8_t*>(bits);
  for (int r = 0; r < shape.height; ++r) {
    // The hot spot, not the image's corner, lands on (x, y). With hotY = 2 and y = 10, shape row 0
    // falls on frame row 8. Rows and pixels outside the frame are skipped one at a time, so a
    // pointer partly off the edge still shows its visible part.
    const int fy = y - shape.hotY + r;
    if (fy < 0 || fy >= fh) continue;
    // Rows are stored bottom-up.
    std::uint8_t* row = base + static_cast<std::size_t>(fh - 1 - fy) * stride;
    for (int c = 0; c < shape.width; ++c) {
      const char p = shape.rows[static_cast<std::size_t>(r)][c];
      const int fx = x - shape.hotX + c;
      if (p == ' ' || fx < 0 || fx >= fw) continue;
      const std::uint8_t v = p == 'X' ? 0 : 255;
      Write(row + static_cast<std::size_t>(fx) * (depth / 8), depth, {v, v, v});
    }
  }
}

// Both arguments are kept as references, so they must outlive this object; changes to them show in
// the next capture.
FrameCapture::FrameCapture(const MovieSettings& settings, const WatermarkBitmap& watermark)
    : settings_(settings), watermark_(watermark) {}

FrameCapture::~FrameCapture() = default;

void FrameCapture::SetRenderTarget(pavonix::IRenderTarget* target) {
  target_ = pavonix::ComPtr<pavonix::IRenderTarget>(target);
}

// The map owns the buffer and the returned pointer only borrows it. The pixel vector must not be
// resized later: its address is the map key and what callers hold. An empty image gives null, as
// it has no address to serve as key.
FrameCapture::Buffer* FrameCapture::NewBuffer(const FrameFormat& format) {
  auto buffer = std::make_unique<Buffer>();
  buffer->format = format;
  buffer->pixels.assign(format.ImageSize(), 0);
  if (buffer->pixels.empty()) return nullptr;
  Buffer* raw = buffer.get();
  buffers_.emplace(raw->pixels.data(), std::move(buffer));
  return raw;
}

bool FrameCapture::CaptureFrame(FrameFormat& out, void** bits, unsigned depth, unsigned flags) {
  // With no movie depth set this stays 0 and fails the check below.
  if (depth == 0) depth = movieDepth_;
  if (!ValidDepth(depth) || !target_) return false;
  const std::uint8_t* src = nullptr;
  int srcStride = 0, width = 0, height = 0, srcDepth = 0;
  if (pavonix::hr::Failed(target_->GetFrame(&src, &srcStride, &width, &height, &srcDepth)) || !src)
    return false;
  // Since width is at least 1, this also refuses a zero or negative stride, which makes the cast
  // to std::size_t further down valid.
  if (!ValidDepth(static_cast<unsigned>(srcDepth)) || width < 1 || height < 1 ||
      srcStride < width * (srcDepth / 8))
    return false;
  out.Init(width, height, depth);
  // The format alone was asked for, which is how GetFrameSize works; no buffer is touched.
  if (!bits) return true;

  Buffer* buffer = nullptr;
  // Asking for the movie depth by its number gets the kept buffer just as asking for 0 does. The
  // next such capture overwrites its pixels, so a caller must be done with one frame before taking
  // another.
  const bool movieBuffer = depth == movieDepth_;
  if (movieBuffer && cached_) {
    // The kept buffer follows the frame when the target's size changed meanwhile.
    if (cached_->format == out) {
      buffer = cached_;
    } else {
      // Bits handed out earlier from this buffer become invalid here.
      buffers_.erase(cached_->pixels.data());
      cached_ = nullptr;
    }
  }
  if (!buffer) {
    buffer = NewBuffer(out);
    if (!buffer) return false;
    if (movieBuffer) cached_ = buffer;
  }

  std::uint8_t* dst = buffer->pixels.data();
  ConvertFramePixels(dst, out.RowStride(), depth, src, static_cast<std::size_t>(srcStride),
                     static_cast<unsigned>(srcDepth), width, height);

  // CAPTURE_WATERMARK is looked at first and decides alone; otherwise the setting counts, unless
  // CAPTURE_NO_WATERMARK is given. A watermark that isn't loaded is passed over and the capture
  // still succeeds.
  const bool watermark = (flags & CAPTURE_WATERMARK) ||
                         (settings_.IsWatermarkEnabled() && !(flags & CAPTURE_NO_WATERMARK));
  if (watermark && watermark_.IsLoaded())
    BlendWatermark(out, dst, watermark_, {settings_.WatermarkLeft, settings_.WatermarkTop},
                   settings_.GetWatermarkAlpha());

  // Drawn after the watermark so that the pointer lies on top of it. With no locator, or one that
  // returns false, the frame is delivered without a pointer.
  if (flags & CAPTURE_CURSOR) {
    int x = 0, y = 0;
    if (locator_ && locator_(x, y)) DrawCursor(out, dst, x, y);
  }
  *bits = dst;
  return true;
}

void FrameCapture::ReleaseFrameBits(void* bits) {
  // The kept buffer stays, so callers can release every capture the same way without knowing which
  // buffer they got.
  if (!bits || (cached_ && cached_->pixels.data() == bits)) return;
  buffers_.erase(bits);
}

void FrameCapture::ReleaseCaptureBuffer() {
  // The key is read out of the buffer itself, so the erase must come before cached_ is cleared.
  // Buffers of other depths stay until their callers release them.
  if (cached_) buffers_.erase(cached_->pixels.data());
  cached_ = nullptr;
  movieDepth_ = 0;
}
