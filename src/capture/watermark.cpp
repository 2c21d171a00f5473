#include "capture/watermark.h"

#include <algorithm>
#include <array>

#include "output/movieformat.h"

std::size_t WatermarkHeader::RowStride() const {
  const unsigned depth = info.biBitCount;
  if (info.biWidth <= 0 || (depth != 8 && depth != 16 && depth != 24 && depth != 32)) return 0;
  return (static_cast<std::size_t>(info.biWidth) * depth + 31) / 32 * 4;
}

std::size_t WatermarkHeader::ImageSize() const {
  if (info.biHeight <= 0) return 0;
  return RowStride() * static_cast<std::size_t>(info.biHeight);
}

void WatermarkBitmap::Free() {
  header.reset();
  bits.clear();
  bits.shrink_to_fit();
  colourKey = kNoColourKey;
}

bool ClipWatermark(WatermarkClip& out, WatermarkSize imageSize, WatermarkSize frameSize,
                   WatermarkSize regionSize, WatermarkPoint sourceOrigin,
                   WatermarkPoint position) {
  // Wide arithmetic: positions come from settings and may be anything.
  long long sx = sourceOrigin.x, sy = sourceOrigin.y;
  long long dx = position.x, dy = position.y;
  long long w = regionSize.width, h = regionSize.height;
  const long long iw = imageSize.width, ih = imageSize.height;
  const long long fw = frameSize.width, fh = frameSize.height;

  if (sx >= iw || sy >= ih || dx >= fw || dy >= fh || w < 1 || h < 1) return false;
  if (dx < 0) {
    sx -= dx;
    w += dx;
    dx = 0;
  }
  if (dy < 0) {
    sy -= dy;
    h += dy;
    dy = 0;
  }
  if (sx < 0) {
    w += sx;
    dx -= sx;
    sx = 0;
  }
  if (sy < 0) {
    h += sy;
    dy -= sy;
    sy = 0;
  }
  if (w < 1 || h < 1) return false;
  w = std::min(w, iw - sx);
  h = std::min(h, ih - sy);
  w = std::min(w, fw - dx);
  h = std::min(h, fh - dy);
  if (w < 1 || h < 1) return false;
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  out.sourceX = static_cast<int>(sx);
  out.sourceY = static_cast<int>(sy);
  out.destX = static_cast<int>(dx);
  out.destY = static_cast<int>(dy);
  return true;
}

namespace {

struct SourcePixel {
  unsigned blue, green, red;
  unsigned opacity;  // effective opacity 0..256
};

inline unsigned Mix(unsigned source, unsigned dest, unsigned e) {
  return (source * e + dest * (256 - e)) >> 8;
}

inline unsigned Read16(const std::uint8_t* p) { return p[0] | (static_cast<unsigned>(p[1]) << 8); }

inline void Write16(std::uint8_t* p, unsigned v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

bool BlendWatermark(const FrameFormat& frame, void* frameBits, const WatermarkHeader& image,
                    const void* imageBits, WatermarkPoint position,
                    WatermarkPoint sourceOrigin, WatermarkSize regionSize, int alpha) {
  if (!frameBits || !imageBits) return true;
  const unsigned frameDepth = frame.biBitCount;
  if (frameDepth != 16 && frameDepth != 24) return true;  // 32-bit frames stay as they are
  const std::size_t imageStride = image.RowStride();
  if (imageStride == 0 || image.info.biHeight <= 0) return true;
  if (frame.biWidth <= 0 || frame.biHeight <= 0) return true;

  WatermarkClip clip;
  if (!ClipWatermark(clip, {image.info.biWidth, image.info.biHeight},
                     {frame.biWidth, frame.biHeight}, regionSize, sourceOrigin, position))
    return true;

  const unsigned a = static_cast<unsigned>(std::clamp(alpha, 0, 256));
  const unsigned imageDepth = image.info.biBitCount;

  // Effective opacity per palette index. Indices beyond the table (a GIF may
  // hold codes its table lacks) draw nothing.
  std::array<SourcePixel, 256> palette{};
  if (imageDepth == 8) {
    const std::size_t count = std::min<std::size_t>(
        {image.colours.size(), static_cast<std::size_t>(image.info.biClrUsed), 256});
    for (std::size_t i = 0; i < count; ++i) {
      const PaletteEntry& c = image.colours[i];
      palette[i] = {c.blue, c.green, c.red, (255u - c.transparency) * a / 255u};
    }
  }

  const std::size_t frameStride = frame.RowStride();
  const std::size_t frameBpp = frameDepth / 8;
  const std::size_t imageBpp = imageDepth / 8;
  auto* frameBytes = static_cast<std::uint8_t*>(frameBits);
  const auto* imageBytes = static_cast<const std::uint8_t*>(imageBits);

  for (int r = 0; r < clip.height; ++r) {
    // Both images are stored bottom-up; clip rows count from the top.
    std::uint8_t* d = frameBytes +
                      static_cast<std::size_t>(frame.biHeight - clip.destY - 1 - r) * frameStride +
                      static_cast<std::size_t>(clip.destX) * frameBpp;
    const std::uint8_t* s =
        imageBytes +
        static_cast<std::size_t>(image.info.biHeight - clip.sourceY - 1 - r) * imageStride +
        static_cast<std::size_t>(clip.sourceX) * imageBpp;

    if (frameDepth == 16 && imageDepth == 16) {
      // Packed 5-6-5 on 5-6-5.
      for (int x = 0; x < clip.width; ++x, s += 2, d += 2) {
        const unsigned sp = Read16(s), dp = Read16(d);
        unsigned out = 0;
        for (unsigned m : {0x001Fu, 0x07E0u, 0xF800u})
          out |= (((sp & m) * a + (dp & m) * (256 - a)) >> 8) & m;
        Write16(d, out);
      }
      continue;
    }

    for (int x = 0; x < clip.width; ++x, s += imageBpp, d += frameBpp) {
      SourcePixel p;
      switch (imageDepth) {
        case 8: p = palette[s[0]]; break;
        case 16: {
          const unsigned v = Read16(s);
          p = {(v & 0x1F) << 3, (v >> 3) & 0xFC, (v >> 8) & 0xF8, a};
          break;
        }
        case 24: p = {s[0], s[1], s[2], a}; break;
        default: p = {s[0], s[1], s[2], s[3] * a / 255u}; break;
      }
      if (p.opacity == 0) continue;
      if (frameDepth == 24) {
        d[0] = static_cast<std::uint8_t>(Mix(p.blue, d[0], p.opacity));
        d[1] = static_cast<std::uint8_t>(Mix(p.green, d[1], p.opacity));
        d[2] = static_cast<std::uint8_t>(Mix(p.red, d[2], p.opacity));
      } else {
        const unsigned dp = Read16(d);
        const unsigned b = Mix(p.blue, (dp & 0x1F) << 3, p.opacity);
        const unsigned g = Mix(p.green, (dp >> 3) & 0xFC, p.opacity);
        const unsigned rr = Mix(p.red, (dp >> 8) & 0xF8, p.opacity);
        Write16(d, (b >> 3) | ((g >> 2) << 5) | ((rr >> 3) << 11));
      }
    }
  }
  return true;
}

bool BlendWatermark(const FrameFormat& frame, void* frameBits, const WatermarkBitmap& image,
                    WatermarkPoint position, int alpha) {
  if (!image.IsLoaded() || image.bits.size() < image.header->ImageSize()) return true;
  const BitmapInfoHeader& info = image.header->info;
  return BlendWatermark(frame, frameBits, *image.header, image.bits.data(), position, {0, 0},
                        {info.biWidth, info.biHeight}, alpha);
}
