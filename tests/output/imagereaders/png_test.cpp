// The PNG reader over files written by libpng: the colour types it takes, how
// it lays them out, their transparency, and the ones it refuses.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include "output/imagereaders/imagereaders.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The defaults give a 5 x 3 RGB file with 8 bits a sample. Row data is not part of the description
// and must match these fields when handed to WritePng.
struct PngSpec {
  int width = 5, height = 3;
  int colourType = PNG_COLOR_TYPE_RGB;
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<png_color> palette;
  // May be shorter than the palette; entries beyond its end count as opaque.
  Bytes paletteAlpha;
  // A separate flag, because an all-zero key is a valid transparent colour, black.
  bool hasKey = false;
  png_color_16 key{};
};

// libpng's write callback. It has no return value to report through; the target vector comes from
// the pointer registered with png_set_write_fn.
void AppendOutput(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// Rows top to bottom, packed as libpng expects for the described colour type and depth.
Bytes WritePng(const PngSpec& spec, const std::vector<Bytes>& rows) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handlers given, libpng reports an error by jumping back to this point, where
  // setjmp then returns nonzero. The test is marked as failed and the caller gets an empty file.
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "libpng failed to write the fixture";
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, AppendOutput, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(spec.width), static_cast<png_uint_32>(spec.height),
               spec.bitDepth, spec.colourType,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!spec.palette.empty())
    png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
  if (!spec.paletteAlpha.empty())
    png_set_tRNS(png, info, spec.paletteAlpha.data(), static_cast<int>(spec.paletteAlpha.size()),
                 nullptr);
  // For RGB the transparency chunk holds a single colour, for a palette a list of alpha values.
  // That is why the same call is made with different arguments.
  if (spec.hasKey) png_set_tRNS(png, info, nullptr, 0, &spec.key);
  png_write_info(png, info);
  // PNG stores 16-bit samples high byte first, so libpng has to swap the bytes of the rows. The
  // transformation is set after the header has been written and before the first row.
  if (spec.bitDepth == 16) png_set_swap(png);  // rows below are little-endian 16-bit
  std::vector<png_bytep> pointers;
  for (const Bytes& row : rows) pointers.push_back(const_cast<png_bytep>(row.data()));
  // Takes the whole picture at once and runs the interlace passes itself, so callers hand over
  // plain top-to-bottom rows in both modes.
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Finds the first byte of a pixel by top-down coordinates. Rows lie bottom up and are padded to 4
// bytes: 5 pixels of 24 bits take 15 bytes, so the stride is 16, and in a 3-row image the top row
// starts at 2 * 16 = 32.
const std::uint8_t* Pixel(const WatermarkBitmap& image, int x, int y) {
  const BitmapInfoHeader& info = image.header->info;
  const std::size_t stride = (static_cast<std::size_t>(info.biWidth) * info.biBitCount / 8 + 3) & ~std::size_t{3};
  return image.bits.data() + static_cast<std::size_t>(info.biHeight - 1 - y) * stride +
         static_cast<std::size_t>(x) * info.biBitCount / 8;
}

bool Read(const Bytes& bytes, WatermarkBitmap& image) {
  return ReadPngData(image, bytes.data(), bytes.size());
}

// Green depends only on the row and blue only on the column, so swapped channels or flipped rows
// give wrong values. Red wraps at 256 in larger pictures, which does not matter where only success
// or failure is tested.
std::vector<Bytes> RgbRows(int w, int h, int channels) {
  std::vector<Bytes> rows;
  for (int y = 0; y < h; ++y) {
    Bytes row;
    for (int x = 0; x < w; ++x) {
      row.push_back(static_cast<std::uint8_t>(10 * x + y));  // red
      row.push_back(static_cast<std::uint8_t>(100 + y));     // green
      row.push_back(static_cast<std::uint8_t>(200 + x));     // blue
      if (channels == 4) row.push_back(static_cast<std::uint8_t>(x * 60));
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(PngReader, RgbAndRgbaAsBottomUpBgr) {
  // The same rows and expectations serve both modes: interlacing must leave no trace in the
  // result.
  for (bool interlaced : {false, true}) {
    for (int channels : {3, 4}) {
      PngSpec spec;
      spec.interlaced = interlaced;
      spec.colourType = channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
      WatermarkBitmap image;
      ASSERT_TRUE(Read(WritePng(spec, RgbRows(5, 3, channels)), image));
      const BitmapInfoHeader& info = image.header->info;
      EXPECT_EQ(info.biWidth, 5);
      EXPECT_EQ(info.biHeight, 3);
      EXPECT_EQ(info.biBitCount, channels * 8);
      EXPECT_EQ(info.biClrUsed, 0u);
      EXPECT_EQ(info.biXPelsPerMeter, 96);
      // Rows padded to 4 bytes: 15 -> 16 for RGB.
      EXPECT_EQ(image.bits.size(), (channels == 3 ? 16u : 20u) * 3u);
      EXPECT_EQ(image.colourKey, kNoColourKey);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
          const std::uint8_t* p = Pixel(image, x, y);
          // The bytes come out as blue, green, red, the reverse of the order in which RgbRows lays
          // them down.
          ASSERT_EQ(p[0], 200 + x);
          ASSERT_EQ(p[1], 100 + y);
          ASSERT_EQ(p[2], 10 * x + y);
          if (channels == 4) {
            // Alpha keeps its value here, 60 for x = 1, whereas palette entries store it inverted
            // as transparency.
            ASSERT_EQ(p[3], x * 60);
          }
        }
    }
  }
}

TEST(PngReader, SixteenBitRgbWithTransparentColour) {
  PngSpec spec;
  spec.bitDepth = 16;
  spec.width = 2;
  spec.height = 1;
  spec.hasKey = true;
  // The key uses the file's 16-bit scale and has to be reduced like the pixels, to 0x12, 0x56,
  // 0x9A, or it could not match any of them in the 24-bit result.
  spec.key.red = 0x1234;
  spec.key.green = 0x5678;
  spec.key.blue = 0x9ABC;
  // Little-endian 16-bit samples: red 0xAB01, green 0xCD02, blue 0xEF03, then 0x1234...
  const Bytes row = {0x01, 0xAB, 0x02, 0xCD, 0x03, 0xEF, 0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A};
  WatermarkBitmap image;
  ASSERT_TRUE(Read(WritePng(spec, {row}), image));
  EXPECT_EQ(image.header->info.biBitCount, 24);
  const std::uint8_t* p = Pixel(image, 0, 0);
  // Each sample is cut to its high byte: blue 0xEF03 becomes 0xEF. Had the two bytes been swapped,
  // 0x03 would show up instead.
  EXPECT_EQ(p[0], 0xEF);
  EXPECT_EQ(p[1], 0xCD);
  EXPECT_EQ(p[2], 0xAB);
  std::uint8_t key[4];
  // Copying the key to bytes checks its layout in memory, which is the pixel order blue, green,
  // red, followed by a zero.
  std::memcpy(key, &image.colourKey, 4);
  EXPECT_EQ(key[0], 0x9A);
  EXPECT_EQ(key[1], 0x56);
  EXPECT_EQ(key[2], 0x12);
  EXPECT_EQ(key[3], 0);

  // 8-bit RGB keeps its key as it stands.
  PngSpec eight;
  eight.width = 1;
  eight.height = 1;
  eight.hasKey = true;
  eight.key.red = 1;
  eight.key.green = 2;
  eight.key.blue = 3;
  ASSERT_TRUE(Read(WritePng(eight, {Bytes{9, 9, 9}}), image));
  // Blue 3 is the lowest byte, then green 2 and red 1, which reads as 0x00010203 on a
  // little-endian machine.
  EXPECT_EQ(image.colourKey, 0x00010203u);
}

TEST(PngReader, PaletteImages) {
  PngSpec spec;
  spec.colourType = PNG_COLOR_TYPE_PALETTE;
  spec.width = 6;
  spec.height = 2;
  spec.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {1, 2, 3}};
  // Two alpha values for four colours. The reader stores 255 minus alpha, so 0 becomes 255 and 128
  // becomes 127, and the two entries without a value must come out as 0.
  spec.paletteAlpha = {0, 128};
  std::vector<Bytes> rows = {Bytes{0, 1, 2, 3, 0, 1}, Bytes{3, 3, 2, 2, 1, 1}};
  WatermarkBitmap image;
  ASSERT_TRUE(Read(WritePng(spec, rows), image));
  const WatermarkHeader& h = *image.header;
  EXPECT_EQ(h.info.biBitCount, 8);
  EXPECT_EQ(h.info.biClrUsed, 4u);
  ASSERT_EQ(h.colours.size(), 4u);
  EXPECT_EQ(h.colours[0].red, 255);
  EXPECT_EQ(h.colours[0].blue, 0);
  EXPECT_EQ(h.colours[2].blue, 255);
  EXPECT_EQ(h.colours[3].green, 2);
  EXPECT_EQ(h.colours[0].transparency, 255);  // alpha 0
  EXPECT_EQ(h.colours[1].transparency, 127);  // alpha 128
  EXPECT_EQ(h.colours[2].transparency, 0);    // beyond the chunk: opaque
  EXPECT_EQ(*Pixel(image, 3, 0), 3);
  EXPECT_EQ(*Pixel(image, 0, 1), 3);
  EXPECT_EQ(*Pixel(image, 5, 1), 1);

  // Two-bit palettes are unpacked to a byte a pixel.
  spec.bitDepth = 2;
  spec.paletteAlpha.clear();
  // The leftmost pixel sits in the highest bits: 0x1B is 00 01 10 11, hence 0 1 2 3. Six pixels
  // need a byte and a half, and the low half of the second byte is padding.
  std::vector<Bytes> packed = {Bytes{0x1B, 0x40}, Bytes{0xFA, 0x50}};  // 0 1 2 3 1 0 / 3 3 2 2 1 1
  ASSERT_TRUE(Read(WritePng(spec, packed), image));
  const int expect[2][6] = {{0, 1, 2, 3, 1, 0}, {3, 3, 2, 2, 1, 1}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(*Pixel(image, x, y), expect[y][x]) << x << "," << y;
}

// The files in the table are well formed, so they are turned away for their colour type and depth.
// The damaged ones further down use a plain RGB file that is first shown to load.
TEST(PngReader, RefusedTypesAndDamagedFiles) {
  struct Case {
    const char* what;
    int colourType, bitDepth;
    std::vector<Bytes> rows;
  } cases[] = {
      {"4-bit palette", PNG_COLOR_TYPE_PALETTE, 4, {Bytes{0x01}}},
      {"1-bit palette", PNG_COLOR_TYPE_PALETTE, 1, {Bytes{0x80}}},
      {"grey", PNG_COLOR_TYPE_GRAY, 8, {Bytes{7, 7}}},
      {"2-bit grey", PNG_COLOR_TYPE_GRAY, 2, {Bytes{0x50}}},
      {"grey with alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, {Bytes{7, 255, 7, 255}}},
  };
  for (const Case& c : cases) {
    PngSpec spec;
    spec.width = 2;
    spec.height = 1;
    spec.colourType = c.colourType;
    spec.bitDepth = c.bitDepth;
    // libpng does not write a palette image without a palette. Two entries are also the most that
    // the 1-bit case can hold.
    if (c.colourType == PNG_COLOR_TYPE_PALETTE) spec.palette = {{0, 0, 0}, {9, 9, 9}};
    WatermarkBitmap image;
    EXPECT_FALSE(Read(WritePng(spec, c.rows), image)) << c.what;
    EXPECT_FALSE(image.IsLoaded()) << c.what;
  }

  PngSpec spec;
  spec.width = 40;
  spec.height = 30;
  const Bytes file = WritePng(spec, RgbRows(40, 30, 3));
  WatermarkBitmap image;
  ASSERT_TRUE(Read(file, image));
  // Every truncation fails (the end of the file is read too).
  for (std::size_t n = 0; n < file.size(); n += 3) {
    WatermarkBitmap part;
    ASSERT_FALSE(ReadPngData(part, file.data(), n)) << n;
    ASSERT_FALSE(part.IsLoaded());
  }
  // A damaged byte in the image data fails its checksum.
  Bytes damaged = file;
  // Flipping bits with a nonzero mask changes the byte whatever it held, which a fixed replacement
  // value would not guarantee.
  damaged[damaged.size() / 2] ^= 0x55;
  EXPECT_FALSE(Read(damaged, image));

  // Declared sizes past the limits fail before any pixels are allocated: the
  // header alone claims the size, no data follows.
  for (auto [w, h] : {std::pair{20000u, 10u}, std::pair{5000u, 5000u}, std::pair{0x7FFFFFFFu, 1u}}) {
    // The signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13, checksum 4.
    // Width therefore starts at byte 16 and height at byte 20, both high byte first.
    Bytes big(file.begin(), file.begin() + 33);  // signature + IHDR
    for (int i = 0; i < 4; ++i) {
      big[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
      big[20 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
    }
    // The checksum covers the chunk type and data, 17 bytes from offset 12, and is stored at 29.
    // It has to be computed anew, since otherwise the header would be rejected for its checksum
    // and not for its size.
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, big.data() + 12, 17));
    for (int i = 0; i < 4; ++i) big[29 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    EXPECT_FALSE(Read(big, image)) << w << "x" << h;
  }
}

TEST(ReadImageFile, PngPassesTheGifTestAndIsReadByLibpng) {
  char name[] = "/tmp/rw-png-XXXXXX";
  const std::string dir = mkdtemp(name);
  PngSpec spec;
  const std::string path = dir + "/mark.png";
  const Bytes file = WritePng(spec, RgbRows(5, 3, 3));
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  WatermarkBitmap image;
  // The GIF reader must turn the PNG down for ReadImageFile to get any further with it.
  EXPECT_FALSE(ReadGif(image, path));
  EXPECT_TRUE(ReadImageFile(image, path));
  EXPECT_EQ(image.header->info.biBitCount, 24);
  // Bottom right pixel, blue byte first: 200 + 4 = 204.
  EXPECT_EQ(Pixel(image, 4, 2)[0], 204);
  std::filesystem::remove_all(dir);
}

}  // namespace
