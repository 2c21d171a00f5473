// The watermark blend: clipping at the frame edges, row order, opacity and the
// per-pixel transparency of palette and alpha images, and the depths it leaves
// alone.
#include <climits>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "capture/watermark.h"
#include "output/movieformat.h"

namespace {

struct ClipCase {
  const char* what;
  WatermarkSize image, frame, region;
  WatermarkPoint origin, position;
  bool ok;
  WatermarkClip expect;
};

TEST(ClipWatermark, Cases) {
  const ClipCase cases[] = {
      {"inside", {100, 50}, {600, 400}, {100, 50}, {0, 0}, {10, 20}, true, {100, 50, 0, 0, 10, 20}},
      {"top-left overhang", {100, 50}, {600, 400}, {100, 50}, {0, 0}, {-10, -10}, true,
       {90, 40, 10, 10, 0, 0}},
      {"bottom-right overhang", {100, 50}, {600, 400}, {100, 50}, {0, 0}, {550, 380}, true,
       {50, 20, 0, 0, 550, 380}},
      {"larger than the frame", {100, 50}, {40, 30}, {100, 50}, {0, 0}, {-5, -5}, true,
       {40, 30, 5, 5, 0, 0}},
      {"region inside the image", {100, 50}, {600, 400}, {30, 10}, {20, 5}, {-5, 3}, true,
       {25, 10, 25, 5, 0, 3}},
      {"negative source origin", {100, 50}, {600, 400}, {30, 10}, {-3, -2}, {10, 10}, true,
       {27, 8, 0, 0, 13, 12}},
      {"region past the image", {100, 50}, {600, 400}, {80, 40}, {50, 30}, {0, 0}, true,
       {50, 20, 50, 30, 0, 0}},
      {"right of the frame", {100, 50}, {600, 400}, {100, 50}, {0, 0}, {600, 0}, false, {}},
      {"below the frame", {100, 50}, {600, 400}, {100, 50}, {0, 0}, {0, 400}, false, {}},
      {"left of the frame", {100, 50}, {600, 400}, {100, 50}, {0, 0}, {-100, 0}, false, {}},
      {"above the frame", {100, 50}, {600, 400}, {100, 50}, {0, 0}, {0, -50}, false, {}},
      {"origin past the image", {100, 50}, {600, 400}, {10, 10}, {100, 0}, {0, 0}, false, {}},
      {"empty region", {100, 50}, {600, 400}, {0, 10}, {0, 0}, {0, 0}, false, {}},
      {"extreme position", {100, 50}, {600, 400}, {100, 50}, {0, 0}, {INT_MIN, INT_MIN}, false, {}},
      {"extreme region", {100, 50}, {600, 400}, {INT_MAX, INT_MAX}, {0, 0}, {-1, -1}, true,
       {99, 49, 1, 1, 0, 0}},
  };
  for (const ClipCase& c : cases) {
    WatermarkClip clip;
    const bool ok = ClipWatermark(clip, c.image, c.frame, c.region, c.origin, c.position);
    EXPECT_EQ(ok, c.ok) << c.what;
    if (!ok || !c.ok) continue;
    EXPECT_EQ(clip.width, c.expect.width) << c.what;
    EXPECT_EQ(clip.height, c.expect.height) << c.what;
    EXPECT_EQ(clip.sourceX, c.expect.sourceX) << c.what;
    EXPECT_EQ(clip.sourceY, c.expect.sourceY) << c.what;
    EXPECT_EQ(clip.destX, c.expect.destX) << c.what;
    EXPECT_EQ(clip.destY, c.expect.destY) << c.what;
  }
}

// A bottom-up bitmap addressed from the top-left corner.
struct Pixels {
  int width, height, depth;
  std::vector<std::uint8_t> bytes;

  Pixels(int w, int h, int d)
      : width(w), height(h), depth(d),
        bytes(static_cast<std::size_t>((w * d + 31) / 32 * 4 * h), 0) {}
  std::size_t Stride() const { return static_cast<std::size_t>((width * depth + 31) / 32 * 4); }
  std::uint8_t* At(int x, int y) {
    return bytes.data() + static_cast<std::size_t>(height - 1 - y) * Stride() +
           static_cast<std::size_t>(x * depth / 8);
  }
  unsigned Get16(int x, int y) { return At(x, y)[0] | (At(x, y)[1] << 8); }
  void Set16(int x, int y, unsigned v) {
    At(x, y)[0] = static_cast<std::uint8_t>(v);
    At(x, y)[1] = static_cast<std::uint8_t>(v >> 8);
  }
  void SetBgr(int x, int y, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    At(x, y)[0] = b;
    At(x, y)[1] = g;
    At(x, y)[2] = r;
  }
};

WatermarkHeader Header(const Pixels& image, std::vector<PaletteEntry> colours = {}) {
  WatermarkHeader h;
  h.info.biWidth = image.width;
  h.info.biHeight = image.height;
  h.info.biBitCount = static_cast<std::uint16_t>(image.depth);
  h.info.biClrUsed = static_cast<std::uint32_t>(colours.size());
  h.colours = std::move(colours);
  return h;
}

// A 24-bit frame whose every pixel is different.
Pixels PatternFrame(int w, int h, int depth = 24) {
  Pixels f(w, h, depth);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (depth == 16) {
        f.Set16(x, y, static_cast<unsigned>((x * 7 + y * 131) & 0xFFFF));
      } else {
        f.SetBgr(x, y, static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 5),
                 static_cast<std::uint8_t>(x + y));
      }
    }
  return f;
}

Pixels GradientImage(int w, int h) {
  Pixels im(w, h, 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      im.SetBgr(x, y, static_cast<std::uint8_t>(200 + x % 50), static_cast<std::uint8_t>(y * 4),
                static_cast<std::uint8_t>(255 - x));
  return im;
}

TEST(BlendWatermark, OpaqueImageLandsClippedAndUpright) {
  // The 100 x 50 image at (-10, -10) of a 120 x 60 frame: image columns 10..99
  // and rows 10..49 at frame (0, 0); everything else untouched.
  const FrameFormat format(120, 60, 24);
  Pixels frame = PatternFrame(120, 60);
  const Pixels before = frame;
  Pixels image = GradientImage(100, 50);
  const WatermarkHeader header = Header(image);
  BlendWatermark(format, frame.bytes.data(), header, image.bytes.data(), {-10, -10}, {0, 0},
                 {100, 50}, 256);
  Pixels original = before;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 120; ++x) {
      const std::uint8_t* want =
          (x < 90 && y < 40) ? image.At(x + 10, y + 10) : original.At(x, y);
      ASSERT_EQ(0, std::memcmp(frame.At(x, y), want, 3)) << x << "," << y;
    }
}

TEST(BlendWatermark, OpacityScalesTheMix) {
  const FrameFormat format(4, 1, 24);
  Pixels image(1, 1, 24);
  image.SetBgr(0, 0, 200, 100, 0);
  const WatermarkHeader header = Header(image);
  struct Case {
    int alpha;
    std::uint8_t b, g, r;
  } cases[] = {
      {0, 40, 60, 250},                 // unchanged
      {256, 200, 100, 0},               // replaced
      {128, 120, 80, 125},              // (s*128 + d*128) >> 8
      {64, (200 * 64 + 40 * 192) >> 8, (100 * 64 + 60 * 192) >> 8, (250 * 192) >> 8},
      {300, 200, 100, 0},               // clamped to opaque
  };
  for (const Case& c : cases) {
    Pixels frame(4, 1, 24);
    frame.SetBgr(1, 0, 40, 60, 250);
    BlendWatermark(format, frame.bytes.data(), header, image.bytes.data(), {1, 0}, {0, 0}, {1, 1},
                   c.alpha);
    EXPECT_EQ(frame.At(1, 0)[0], c.b) << c.alpha;
    EXPECT_EQ(frame.At(1, 0)[1], c.g) << c.alpha;
    EXPECT_EQ(frame.At(1, 0)[2], c.r) << c.alpha;
    EXPECT_EQ(frame.At(0, 0)[0], 0) << c.alpha;
    EXPECT_EQ(frame.At(2, 0)[0], 0) << c.alpha;
  }
}

TEST(BlendWatermark, PaletteTransparencyAndAlpha) {
  const FrameFormat format(5, 1, 24);
  // Palette: opaque red, fully transparent, half transparent white; index 3
  // lies beyond the table.
  Pixels indexed(4, 1, 8);
  for (int x = 0; x < 4; ++x) indexed.At(x, 0)[0] = static_cast<std::uint8_t>(x);
  const WatermarkHeader palette =
      Header(indexed, {{0, 0, 255, 0}, {255, 255, 255, 255}, {255, 255, 255, 128}});
  Pixels frame(5, 1, 24);
  for (int x = 0; x < 5; ++x) frame.SetBgr(x, 0, 10, 20, 30);
  BlendWatermark(format, frame.bytes.data(), palette, indexed.bytes.data(), {0, 0}, {0, 0}, {4, 1},
                 200);
  const unsigned e = (255 - 128) * 200 / 255;  // 99
  const std::uint8_t expect[4][3] = {
      {static_cast<std::uint8_t>((0 * 200 + 10 * 56) >> 8),
       static_cast<std::uint8_t>((0 * 200 + 20 * 56) >> 8),
       static_cast<std::uint8_t>((255 * 200 + 30 * 56) >> 8)},
      {10, 20, 30},
      {static_cast<std::uint8_t>((255 * e + 10 * (256 - e)) >> 8),
       static_cast<std::uint8_t>((255 * e + 20 * (256 - e)) >> 8),
       static_cast<std::uint8_t>((255 * e + 30 * (256 - e)) >> 8)},
      {10, 20, 30},
  };
  for (int x = 0; x < 4; ++x)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(frame.At(x, 0)[c], expect[x][c]) << x << "/" << c;

  // 32-bit image: alpha 0 leaves the frame, alpha 255 mixes at the opacity,
  // alpha 100 at opacity 200 gives 100 * 200 / 255 = 78.
  Pixels rgba(3, 1, 32);
  const std::uint8_t alphas[3] = {0, 255, 100};
  for (int x = 0; x < 3; ++x) {
    rgba.SetBgr(x, 0, 250, 250, 250);
    rgba.At(x, 0)[3] = alphas[x];
  }
  for (int x = 0; x < 5; ++x) frame.SetBgr(x, 0, 10, 20, 30);
  BlendWatermark(format, frame.bytes.data(), Header(rgba), rgba.bytes.data(), {0, 0}, {0, 0},
                 {3, 1}, 256);
  EXPECT_EQ(frame.At(0, 0)[0], 10);
  EXPECT_EQ(frame.At(1, 0)[0], 250);
  const unsigned e2 = 100 * 256 / 255;
  EXPECT_EQ(frame.At(2, 0)[0], (250 * e2 + 10 * (256 - e2)) >> 8);
}

TEST(BlendWatermark, SixteenBitFrames) {
  const FrameFormat format(3, 1, 16);
  // A 24-bit image on a 16-bit frame: the frame pixel is expanded, mixed and
  // packed again.
  Pixels image(1, 1, 24);
  image.SetBgr(0, 0, 0xFF, 0x80, 0x08);
  Pixels frame(3, 1, 16);
  frame.Set16(0, 0, 0x1234);
  frame.Set16(1, 0, 0x1234);
  BlendWatermark(format, frame.bytes.data(), Header(image), image.bytes.data(), {1, 0}, {0, 0},
                 {1, 1}, 128);
  const unsigned d = 0x1234;
  const unsigned b = (0xFF * 128 + ((d & 0x1F) << 3) * 128) >> 8;
  const unsigned g = (0x80 * 128 + ((d >> 3) & 0xFC) * 128) >> 8;
  const unsigned r = (0x08 * 128 + ((d >> 8) & 0xF8) * 128) >> 8;
  EXPECT_EQ(frame.Get16(1, 0), (b >> 3) | ((g >> 2) << 5) | ((r >> 3) << 11));
  EXPECT_EQ(frame.Get16(0, 0), 0x1234u);

  // A 16-bit image on a 16-bit frame mixes each packed field.
  Pixels image16(1, 1, 16);
  image16.Set16(0, 0, 0xFFFF);
  frame.Set16(2, 0, 0x0000);
  BlendWatermark(format, frame.bytes.data(), Header(image16), image16.bytes.data(), {2, 0}, {0, 0},
                 {1, 1}, 128);
  EXPECT_EQ(frame.Get16(2, 0), ((0x1F * 128 >> 8) & 0x1F) | ((0x7E0 * 128 >> 8) & 0x7E0) |
                                   ((0xF800u * 128 >> 8) & 0xF800));
  // Opaque: replaced exactly.
  BlendWatermark(format, frame.bytes.data(), Header(image16), image16.bytes.data(), {0, 0}, {0, 0},
                 {1, 1}, 256);
  EXPECT_EQ(frame.Get16(0, 0), 0xFFFFu);
}

TEST(BlendWatermark, ThirtyTwoBitFramesAndMissingImagesAreLeftAlone) {
  const FrameFormat format(8, 8, 32);
  Pixels frame = PatternFrame(8, 8, 32);
  const std::vector<std::uint8_t> before = frame.bytes;
  Pixels image = GradientImage(4, 4);
  EXPECT_TRUE(BlendWatermark(format, frame.bytes.data(), Header(image), image.bytes.data(),
                             {0, 0}, {0, 0}, {4, 4}, 256));
  EXPECT_EQ(frame.bytes, before);

  // The recording path with no image loaded draws nothing.
  const FrameFormat format24(8, 8, 24);
  Pixels frame24 = PatternFrame(8, 8);
  const std::vector<std::uint8_t> before24 = frame24.bytes;
  WatermarkBitmap none;
  EXPECT_TRUE(BlendWatermark(format24, frame24.bytes.data(), none, {0, 0}, 256));
  EXPECT_EQ(frame24.bytes, before24);

  // A loaded image placed by the recording path lands whole.
  WatermarkBitmap loaded;
  loaded.header = std::make_unique<WatermarkHeader>(Header(image));
  loaded.bits = image.bytes;
  BlendWatermark(format24, frame24.bytes.data(), loaded, {6, 6}, 256);
  EXPECT_EQ(0, std::memcmp(frame24.At(6, 6), image.At(0, 0), 3));
  EXPECT_EQ(0, std::memcmp(frame24.At(7, 7), image.At(1, 1), 3));
  Pixels untouched = PatternFrame(8, 8);
  EXPECT_EQ(0, std::memcmp(frame24.At(5, 5), untouched.At(5, 5), 3));
}

}  // namespace
