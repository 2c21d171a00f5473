// The PNG reader over libpng: palette images (8 bits, or 2 bits unpacked) with
// their transparency, RGB with an optional transparent colour, and RGBA.
#include <csetjmp>
#include <memory>

#include <png.h>

#include "output/imagereaders/bytesource.h"
#include "output/imagereaders/imagereaders.h"

namespace {

// Everything the decode touches lives here, outside the function that sets
// the jump point, so a library error jumping back skips no destructor.
struct PngRead {
  ByteSource* source = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<std::uint8_t> pixels;
  std::vector<png_bytep> rows;
  WatermarkHeader header;
  std::uint32_t colourKey = kNoColourKey;

  ~PngRead() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<PngRead*>(png_get_io_ptr(png));
  if (state->source->Read(out, length) != length) png_error(png, "unexpected end of data");
}

// Returns false when the image is not one we take (or on a library error).
bool Decode(PngRead* st) {
  if (setjmp(png_jmpbuf(st->png))) return false;

  png_set_read_fn(st->png, st, OnRead);
  png_set_user_limits(st->png, kMaxWatermarkSide, kMaxWatermarkSide);
  png_read_info(st->png, st->info);

  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0, interlace = 0;
  png_get_IHDR(st->png, st->info, &width, &height, &bitDepth, &colourType, &interlace, nullptr,
               nullptr);
  if (std::uint64_t{width} * height > kMaxWatermarkPixels) return false;

  unsigned depth = 0;
  switch (colourType) {
    case PNG_COLOR_TYPE_RGB: depth = 24; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: depth = 32; break;
    case PNG_COLOR_TYPE_PALETTE:
      if (bitDepth != 8 && bitDepth != 2) return false;
      depth = 8;
      break;
    default: return false;  // grey and grey with alpha
  }

  if (colourType == PNG_COLOR_TYPE_RGB || colourType == PNG_COLOR_TYPE_RGB_ALPHA)
    png_set_bgr(st->png);
  if (bitDepth == 16) png_set_strip_16(st->png);
  if (colourType == PNG_COLOR_TYPE_PALETTE && bitDepth == 2) png_set_packing(st->png);
  if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(st->png);
  const int passes = png_set_interlace_handling(st->png);
  (void)passes;
  png_read_update_info(st->png, st->info);

  const std::size_t rowBytes = png_get_rowbytes(st->png, st->info);
  if (rowBytes < static_cast<std::size_t>(width) * depth / 8) return false;
  const std::size_t stride = (rowBytes + 3) & ~std::size_t{3};
  st->pixels.assign(stride * height, 0);
  st->rows.resize(height);
  for (png_uint_32 r = 0; r < height; ++r)
    st->rows[r] = st->pixels.data() + static_cast<std::size_t>(height - 1 - r) * stride;

  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int count = 0;
    if (!png_get_PLTE(st->png, st->info, &palette, &count) || count <= 0) return false;
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    if (!png_get_tRNS(st->png, st->info, &alpha, &alphaCount, nullptr)) alphaCount = 0;
    st->header.colours.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      PaletteEntry& e = st->header.colours[static_cast<std::size_t>(i)];
      e.blue = palette[i].blue;
      e.green = palette[i].green;
      e.red = palette[i].red;
      e.transparency = i < alphaCount ? static_cast<std::uint8_t>(255 - alpha[i]) : 0;
    }
  } else if (colourType == PNG_COLOR_TYPE_RGB) {
    png_color_16p key = nullptr;
    if (png_get_tRNS(st->png, st->info, nullptr, nullptr, &key) && key) {
      const int shift = bitDepth == 16 ? 8 : 0;
      const std::uint32_t b = (key->blue >> shift) & 0xFF;
      const std::uint32_t g = (key->green >> shift) & 0xFF;
      const std::uint32_t r = (key->red >> shift) & 0xFF;
      st->colourKey = b | (g << 8) | (r << 16);
    }
  }

  png_read_image(st->png, st->rows.data());
  png_read_end(st->png, nullptr);

  BitmapInfoHeader& info = st->header.info;
  info.biWidth = static_cast<std::int32_t>(width);
  info.biHeight = static_cast<std::int32_t>(height);
  info.biBitCount = static_cast<std::uint16_t>(depth);
  info.biXPelsPerMeter = 96;
  info.biYPelsPerMeter = 96;
  info.biClrUsed = static_cast<std::uint32_t>(st->header.colours.size());
  return true;
}

bool DecodePng(WatermarkBitmap& image, ByteSource& source) {
  PngRead st;
  st.source = &source;
  st.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!st.png) return false;
  st.info = png_create_info_struct(st.png);
  if (!st.info) return false;
  if (!Decode(&st)) return false;
  image.header = std::make_unique<WatermarkHeader>(std::move(st.header));
  image.bits = std::move(st.pixels);
  image.colourKey = st.colourKey;
  return true;
}

}  // namespace

bool ReadPng(WatermarkBitmap& image, const std::string& path) {
  FileByteSource src(path);
  if (!src.IsOpen()) return false;
  return DecodePng(image, src);
}

bool ReadPngData(WatermarkBitmap& image, const std::uint8_t* data, std::size_t size) {
  MemoryByteSource src(data, size);
  return DecodePng(image, src);
}
