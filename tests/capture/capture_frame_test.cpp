// Capturing the control's frame: the pixel conversions between 16, 24 and 32 bits,
// the kept buffer of the movie depth, the watermark flags and the pointer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "app/base/moviesettings.h"
#include "capture/capture.h"

namespace {

// A render target over a block of memory: bottom-up rows at 16, 24 or 32 bits.
struct MemoryTarget final : pavonix::IRenderTarget {
  int width = 0, height = 0, bpp = 32, stride = 0;
  std::vector<std::uint8_t> bits;
  bool fail = false;
  std::uint32_t refs = 1;
  MemoryTarget(int w, int h, int depth) { Resize(w, h, depth); }
  void Resize(int w, int h, int depth) {
    width = w;
    height = h;
    bpp = depth;
    stride = (w * depth / 8 + 3) & ~3;
    bits.assign(static_cast<std::size_t>(stride * h), 0);
  }
  std::uint8_t* Pixel(int x, int yFromTop) {
    return bits.data() + static_cast<std::ptrdiff_t>(height - 1 - yFromTop) * stride + x * bpp / 8;
  }
  pavonix::HResult QueryInterface(pavonix::InterfaceId, void**) override { return pavonix::hr::E_NOINTERFACE; }
  std::uint32_t AddRef() override { return ++refs; }
  std::uint32_t Release() override { return --refs; }
  pavonix::HResult GetWindow(QWidget** w) override {
    *w = nullptr;
    return pavonix::hr::S_FALSE;
  }
  pavonix::HResult GetFrame(const std::uint8_t** b, int* s, int* w, int* h, int* d) override {
    if (fail) return pavonix::hr::E_FAIL;
    *b = bits.data();
    *s = stride;
    *w = width;
    *h = height;
    *d = bpp;
    return pavonix::hr::S_OK;
  }
};

const std::uint8_t* At(void* bits, const FrameFormat& f, int x, int yFromTop) {
  return static_cast<const std::uint8_t*>(bits) + static_cast<std::size_t>(f.biHeight - 1 - yFromTop) * f.RowStride() +
         static_cast<std::size_t>(x) * (f.biBitCount / 8);
}

struct ConversionCase {
  unsigned from, to;
  std::vector<std::uint8_t> source;    // one pixel
  std::vector<std::uint8_t> expected;  // one pixel
  std::uint8_t fill;                   // what the destination held before
};

TEST(CaptureConversion, PixelsBetweenDepths) {
  const ConversionCase cases[] = {
      {16, 24, {0xFF, 0xFF}, {0xF8, 0xFC, 0xF8}, 0},
      {16, 24, {0x1F, 0x00}, {0xF8, 0x00, 0x00}, 0},           // pure blue
      {16, 32, {0x00, 0xF8}, {0x00, 0x00, 0xF8, 0xFF}, 0},     // pure red, opaque
      {24, 16, {0xFF, 0x00, 0x00}, {0x1F, 0x00}, 0},           // blue
      {24, 16, {0x00, 0xFF, 0x00}, {0xE0, 0x07}, 0},           // green
      {32, 16, {0x00, 0x00, 0xFF, 0x12}, {0x00, 0xF8}, 0},     // red
      {32, 24, {0x10, 0x20, 0x30, 0x40}, {0x10, 0x20, 0x30}, 0},
      {24, 32, {0x10, 0x20, 0x30}, {0x10, 0x20, 0x30, 0x77}, 0x77},  // fourth byte kept
      {32, 32, {0x10, 0x20, 0x30, 0x00}, {0x10, 0x20, 0x30, 0xFF}, 0},
      {24, 24, {0x10, 0x20, 0x30}, {0x10, 0x20, 0x30}, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> src(8, 0), dst(8, c.fill);
    std::memcpy(src.data(), c.source.data(), c.source.size());
    ASSERT_TRUE(ConvertFramePixels(dst.data(), 8, c.to, src.data(), 8, c.from, 1, 1));
    EXPECT_EQ(std::vector<std::uint8_t>(dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(c.expected.size())),
              c.expected)
        << c.from << " to " << c.to;
  }
  std::uint8_t one[4] = {};
  EXPECT_FALSE(ConvertFramePixels(one, 4, 8, one, 4, 24, 1, 1));
  EXPECT_FALSE(ConvertFramePixels(one, 4, 24, one, 4, 15, 1, 1));
}

// The rule for one pixel, written out plainly: what every row of every width must
// come to, whatever the conversions do to be fast.
void ReferencePixel(std::uint8_t* d, unsigned to, const std::uint8_t* s, unsigned from) {
  unsigned b, g, r;
  if (from == 16) {
    const unsigned v = s[0] | (s[1] << 8);
    b = (v & 0x1F) << 3;
    g = (v >> 3) & 0xFC;
    r = (v >> 8) & 0xF8;
  } else {
    b = s[0];
    g = s[1];
    r = s[2];
  }
  if (to == 16) {
    const unsigned v = ((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3);
    d[0] = static_cast<std::uint8_t>(v);
    d[1] = static_cast<std::uint8_t>(v >> 8);
    return;
  }
  d[0] = static_cast<std::uint8_t>(b);
  d[1] = static_cast<std::uint8_t>(g);
  d[2] = static_cast<std::uint8_t>(r);
  if (to == 32 && from != 24) d[3] = 255;
}

TEST(CaptureConversion, EveryWidthAndStrideMatchesThePixelRule) {
  std::mt19937 random(11);
  const unsigned depths[] = {16, 24, 32};
  for (unsigned from : depths)
    for (unsigned to : depths)
      for (int width = 1; width <= 37; ++width) {
        const int height = 3;
        // Strides with a few bytes to spare, not always a multiple of 4.
        const std::size_t srcStride = static_cast<std::size_t>(width) * (from / 8) + random() % 6;
        const std::size_t dstStride = static_cast<std::size_t>(width) * (to / 8) + random() % 6;
        std::vector<std::uint8_t> src(srcStride * height), dst(dstStride * height), expected;
        for (auto& b : src) b = static_cast<std::uint8_t>(random());
        for (auto& b : dst) b = static_cast<std::uint8_t>(random());
        expected = dst;
        for (int y = 0; y < height; ++y) {
          const std::uint8_t* s = src.data() + static_cast<std::size_t>(y) * srcStride;
          std::uint8_t* e = expected.data() + static_cast<std::size_t>(y) * dstStride;
          if (from == to) {
            std::memcpy(e, s, std::min(srcStride, dstStride));
            if (to == 32)
              for (int x = 0; x < width; ++x) e[x * 4 + 3] = 255;
            continue;
          }
          for (int x = 0; x < width; ++x) ReferencePixel(e + x * (to / 8), to, s + x * (from / 8), from);
        }
        ASSERT_TRUE(ConvertFramePixels(dst.data(), dstStride, to, src.data(), srcStride, from, width, height));
        ASSERT_EQ(dst, expected) << from << " to " << to << ", width " << width;
      }
}

TEST(CaptureConversion, RowsShorterThanTheirPixelsAreRefused) {
  std::vector<std::uint8_t> src(64, 1), dst(64, 7);
  EXPECT_FALSE(ConvertFramePixels(dst.data(), 24, 24, src.data(), 15, 32, 4, 2));  // source rows
  EXPECT_FALSE(ConvertFramePixels(dst.data(), 11, 24, src.data(), 16, 32, 4, 2));  // destination rows
  EXPECT_EQ(dst, std::vector<std::uint8_t>(64, 7));
}

class Capture : public ::testing::Test {
protected:
  // Targets outlive the capture that holds them.
  MemoryTarget& Target(int w, int h, int depth) { return targets.emplace_back(w, h, depth); }
  std::deque<MemoryTarget> targets;
  MovieSettings settings;
  WatermarkBitmap watermark;
  FrameCapture capture{settings, watermark};
};

TEST_F(Capture, RowsOfTheFrameAtEachDepthWithStridePadding) {
  MemoryTarget& target = Target(401, 300, 32);
  *target.Pixel(400, 0) = 0x5A;  // blue of the top-right pixel
  capture.SetRenderTarget(&target);
  FrameFormat f;
  void* bits = nullptr;
  ASSERT_TRUE(capture.CaptureFrame(f, &bits, 24, 0));
  EXPECT_EQ(f.biWidth, 401);
  EXPECT_EQ(f.biHeight, 300);
  EXPECT_EQ(f.RowStride(), 1204u);
  EXPECT_EQ(At(bits, f, 400, 0)[0], 0x5A);
  capture.ReleaseFrameBits(bits);
  ASSERT_TRUE(capture.CaptureFrame(f, &bits, 32, 0));
  for (int x = 0; x < 401; x += 50) EXPECT_EQ(At(bits, f, x, 299)[3], 255);
  capture.ReleaseFrameBits(bits);
  EXPECT_EQ(capture.BufferCount(), 0u);
}

TEST_F(Capture, FailsWithoutTargetFrameOrValidDepth) {
  FrameFormat f;
  void* bits = nullptr;
  EXPECT_FALSE(capture.CaptureFrame(f, &bits, 24, 0));  // no target
  MemoryTarget& target = Target(8, 8, 24);
  capture.SetRenderTarget(&target);
  EXPECT_FALSE(capture.CaptureFrame(f, &bits, 0, 0));   // no movie depth yet
  EXPECT_FALSE(capture.CaptureFrame(f, &bits, 8, 0));
  target.fail = true;
  EXPECT_FALSE(capture.CaptureFrame(f, &bits, 24, 0));
  target.fail = false;
  target.bpp = 32;  // rows of 24 bytes cannot hold 8 pixels of 32 bits
  EXPECT_FALSE(capture.CaptureFrame(f, &bits, 24, 0));
  target.bpp = 8;
  EXPECT_FALSE(capture.CaptureFrame(f, &bits, 24, 0));
  EXPECT_EQ(capture.BufferCount(), 0u);
}

TEST_F(Capture, MovieDepthBufferIsKeptOthersAreReleased) {
  MemoryTarget& target = Target(16, 8, 32);
  capture.SetRenderTarget(&target);
  capture.SetMovieDepth(24);
  FrameFormat f;
  void *first = nullptr, *second = nullptr, *other = nullptr;
  ASSERT_TRUE(capture.CaptureFrame(f, &first, 0, 0));
  ASSERT_TRUE(capture.CaptureFrame(f, &second, 24, 0));
  EXPECT_EQ(first, second);
  capture.ReleaseFrameBits(first);  // the kept buffer stays
  ASSERT_TRUE(capture.CaptureFrame(f, &other, 16, 0));
  EXPECT_NE(other, first);
  EXPECT_EQ(capture.BufferCount(), 2u);
  capture.ReleaseFrameBits(other);
  EXPECT_EQ(capture.BufferCount(), 1u);
  int foreign = 0;
  capture.ReleaseFrameBits(&foreign);  // not ours: left alone
  EXPECT_EQ(capture.BufferCount(), 1u);
  // A target that grew gets a kept buffer of the new size.
  target.Resize(32, 16, 32);
  void* grown = nullptr;
  ASSERT_TRUE(capture.CaptureFrame(f, &grown, 0, 0));
  EXPECT_EQ(f.biWidth, 32);
  EXPECT_EQ(capture.BufferCount(), 1u);
  capture.ReleaseCaptureBuffer();
  EXPECT_EQ(capture.GetMovieDepth(), 0u);
  EXPECT_EQ(capture.BufferCount(), 0u);
}

TEST_F(Capture, WatermarkFlagsAndSetting) {
  MemoryTarget& target = Target(8, 8, 24);
  capture.SetRenderTarget(&target);
  watermark.header = std::make_unique<WatermarkHeader>();
  watermark.header->info.biWidth = 1;
  watermark.header->info.biHeight = 1;
  watermark.header->info.biBitCount = 24;
  watermark.bits = {0xFF, 0xFF, 0xFF, 0};
  settings.WatermarkLeft = 2;
  settings.WatermarkTop = 3;
  settings.WatermarkAlpha = 256;
  struct Case {
    bool enabled;
    unsigned flags;
    bool drawn;
  } cases[] = {{false, 0, false}, {true, 0, true}, {false, CAPTURE_WATERMARK, true},
               {true, CAPTURE_NO_WATERMARK, false}};
  for (const Case& c : cases) {
    settings.WatermarkEnabled = c.enabled;
    FrameFormat f;
    void* bits = nullptr;
    ASSERT_TRUE(capture.CaptureFrame(f, &bits, 24, c.flags));
    EXPECT_EQ(At(bits, f, 2, 3)[0], c.drawn ? 0xFF : 0x00) << c.enabled << " " << c.flags;
    EXPECT_EQ(At(bits, f, 3, 3)[0], 0x00);
    capture.ReleaseFrameBits(bits);
  }
}

TEST_F(Capture, PointerHotSpotLandsOnThePointerPosition) {
  MemoryTarget& target = Target(40, 30, 32);
  for (auto& b : target.bits) b = 0x80;
  capture.SetRenderTarget(&target);
  capture.SetPointerLocator([](int& x, int& y) {
    x = 7;
    y = 5;
    return true;
  });
  for (unsigned depth : {16u, 24u, 32u}) {
    FrameFormat f;
    void* bits = nullptr;
    ASSERT_TRUE(capture.CaptureFrame(f, &bits, depth, CAPTURE_CURSOR));
    const unsigned bytes = depth / 8;
    auto value = [&](int x, int y) {
      std::uint32_t v = 0;
      std::memcpy(&v, At(bits, f, x, y), bytes > 3 ? 3 : bytes);
      return v;
    };
    const std::uint32_t background = value(0, 0);
    EXPECT_EQ(value(7, 5), 0u) << depth;                      // the tip: outline
    EXPECT_NE(value(8, 7), background) << depth;              // inside: fill
    EXPECT_EQ(value(6, 5), background) << depth;              // left of the tip: untouched
    EXPECT_EQ(value(7, 4), background) << depth;              // above the tip: untouched
    capture.ReleaseFrameBits(bits);
  }
  // Without the flag, and at the frame's edge, nothing goes wrong.
  capture.SetPointerLocator([](int& x, int& y) {
    x = 38;
    y = 28;
    return true;
  });
  FrameFormat f;
  void* bits = nullptr;
  ASSERT_TRUE(capture.CaptureFrame(f, &bits, 24, CAPTURE_CURSOR));
  EXPECT_EQ(At(bits, f, 38, 28)[0], 0);
  capture.ReleaseFrameBits(bits);
  ASSERT_TRUE(capture.CaptureFrame(f, &bits, 24, 0));
  EXPECT_EQ(At(bits, f, 38, 28)[0], 0x80);
  capture.ReleaseFrameBits(bits);
}

}  // namespace
