// Frames to encode and readers (libpng, libjpeg, plain bytes) to check the
// files the encoders write.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "output/movieformat.h"

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives the same empty result as an empty one.
inline Bytes ReadBytes(const std::string& path) {
  Bytes out;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::uint8_t buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

// Reads a little-endian value; at + 3 must still lie inside b. The top byte is widened to unsigned
// before its shift because a byte promotes to int, where 0x80 << 24 would not fit.
inline std::uint32_t U32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline std::uint32_t U16(const Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }

// A captured frame: bottom-up rows of the format's depth.
struct TestFrame {
  FrameFormat format;
  Bytes bits;

  // format is declared before bits, so it is already built when ImageSize() sizes the zeroed
  // buffer.
  TestFrame(int w, int h, unsigned depth) : format(w, h, depth), bits(format.ImageSize(), 0) {}

  // Rows are stored bottom-up, so in a frame 4 rows high y = 0 is stored row 3. Multiplying by the
  // bit count before dividing gives x = 5 at 24 bits the byte offset 120 / 8 = 15.
  std::uint8_t* At(int x, int y) {
    return bits.data() + static_cast<std::size_t>(format.biHeight - 1 - y) * format.RowStride() +
           static_cast<std::size_t>(x) * format.biBitCount / 8;
  }
  // The colour the frame shows at (x, y) from the top, as 8-bit R, G, B
  // (16-bit pixels expanded 5-6-5).
  void Rgb(int x, int y, std::uint8_t out[3]) {
    const std::uint8_t* p = At(x, y);
    if (format.biBitCount == 16) {
      const unsigned v = p[0] | (p[1] << 8);
      // The low bits stay zero instead of being filled, so full red, 0xF800, reads back as 248 and
      // not 255.
      out[0] = static_cast<std::uint8_t>((v >> 8) & 0xF8);
      out[1] = static_cast<std::uint8_t>((v >> 3) & 0xFC);
      out[2] = static_cast<std::uint8_t>((v << 3) & 0xFF);
    } else {
      out[0] = p[2];
      out[1] = p[1];
      out[2] = p[0];
    }
  }
  void Set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::uint8_t* p = At(x, y);
    if (format.biBitCount == 16) {
      // For r = 255, g = 17, b = 5 this gives 0xF880, which Rgb() turns back into 248, 16, 0.
      const unsigned v = ((r & 0xF8u) << 8) | ((g & 0xFCu) << 3) | (b >> 3);
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(v >> 8);
    } else {
      p[0] = b;
      p[1] = g;
      p[2] = r;
      // Rgb() does not read the fourth byte, so this filler has no part in a comparison.
      if (format.biBitCount == 32) p[3] = 0x5A;
    }
  }
  // A picture with a different colour in every pixel and a red top row.
  static TestFrame Pattern(int w, int h, unsigned depth) {
    // Pixel (2, 3) becomes 18, 51, 25. The casts wrap past 255: x = 29 gives a red of 261 - 256 =
    // 5.
    TestFrame f(w, h, depth);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        f.Set(x, y, static_cast<std::uint8_t>(y == 0 ? 255 : x * 9), static_cast<std::uint8_t>(y * 17),
              static_cast<std::uint8_t>((x + y) * 5));
    return f;
  }
};

// A PNG read back by libpng: 8-bit RGB rows top to bottom.
struct DecodedPng {
  // Stays false if the file cannot be opened, libpng reports an error, or the picture is not 8-bit
  // RGB.
  bool ok = false;
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0, interlace = 0;
  Bytes rgb;
};

inline DecodedPng DecodePngFile(const std::string& path) {
  DecodedPng out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  // With no error handler installed, libpng reports a failure by jumping back here, so the cleanup
  // for the calls below is in this branch.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    out.ok = false;
    return out;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  png_get_IHDR(png, info, &out.width, &out.height, &out.bitDepth, &out.colourType, &out.interlace,
               nullptr, nullptr);
  // The returned pass count is not needed, since png_read_image() runs all the passes itself.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  for (png_uint_32 y = 0; y < out.height; ++y)
    rows.push_back(out.rgb.data() + static_cast<std::size_t>(y) * out.width * 3);
  png_read_image(png, rows.data());
  // Reading on to the end chunk makes a file cut off after its pixels fail too.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  out.ok = out.colourType == PNG_COLOR_TYPE_RGB && out.bitDepth == 8;
  return out;
}

// True when the decoded picture shows exactly the frame's colours.
inline bool SamePixels(const DecodedPng& png, TestFrame& frame) {
  // The sizes must agree before any pixel is compared, because the offsets into png.rgb are worked
  // out from its width while the loops run over the frame.
  if (!png.ok || png.width != static_cast<png_uint_32>(frame.format.biWidth) ||
      png.height != static_cast<png_uint_32>(frame.format.biHeight))
    return false;
  for (int y = 0; y < frame.format.biHeight; ++y)
    for (int x = 0; x < frame.format.biWidth; ++x) {
      std::uint8_t want[3];
      // For a 16-bit frame this is the colour after the loss to 5-6-5, so the PNG must hold those
      // reduced values.
      frame.Rgb(x, y, want);
      if (std::memcmp(want, png.rgb.data() + (static_cast<std::size_t>(y) * png.width + static_cast<std::size_t>(x)) * 3, 3) != 0)
        return false;
    }
  return true;
}

// A JPEG read back by libjpeg: its quantisation tables, scan mode and pixels.
struct DecodedJpeg {
  bool ok = false;
  bool progressive = false;
  bool baselineSof = false;  // SOF0 marker present
  unsigned width = 0, height = 0;
  unsigned luminance[DCTSIZE2] = {};
  Bytes rgb;
};

struct JpegTestError {
  // Must stay the first member: libjpeg hands back a pointer to it, which JpegTestExit() casts to
  // the whole struct.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// libjpeg's own handler ends the process, and a replacement must not return to the library, hence
// the jump to DecodeJpegFile().
inline void JpegTestExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegTestError*>(cinfo->err)->jump, 1);
}

inline DecodedJpeg DecodeJpegFile(const std::string& path) {
  DecodedJpeg out;
  const Bytes file = ReadBytes(path);
  if (file.size() < 4) return out;
  // Compressed scan data follows each literal 0xFF with a zero byte, so pixels cannot produce this
  // pair.
  for (std::size_t i = 0; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xC0) out.baselineSof = true;
  jpeg_decompress_struct cinfo;
  JpegTestError err;
  cinfo.err = jpeg_std_error(&err.pub);
  // Has to follow jpeg_std_error(), which fills in every handler and would overwrite this one.
  err.pub.error_exit = JpegTestExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    out.ok = false;
    return out;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  // The header call has read the tables by now. Without a table in slot 0, luminance stays all
  // zeros.
  if (cinfo.quant_tbl_ptrs[0])
    for (int i = 0; i < DCTSIZE2; ++i) out.luminance[i] = cinfo.quant_tbl_ptrs[0]->quantval[i];
  out.progressive = cinfo.progressive_mode;
  // jpeg_read_header() chooses a default output colour space, so this is set after it and before
  // decompression starts.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  out.ok = true;
  return out;
}

// The luminance table libjpeg itself builds for a 0..100 quality.
inline void LibjpegLuminance(int quality, bool forceBaseline, unsigned out[DCTSIZE2]) {
  // Nothing is compressed here; setting the quality is enough to make libjpeg build its tables.
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  cinfo.in_color_space = JCS_RGB;
  cinfo.input_components = 3;
  jpeg_set_defaults(&cinfo);
  // Must follow the defaults, which install tables of their own. forceBaseline caps the entries at
  // 255, the most a baseline table can hold.
  jpeg_set_quality(&cinfo, quality, forceBaseline);
  for (int i = 0; i < DCTSIZE2; ++i) out[i] = cinfo.quant_tbl_ptrs[0]->quantval[i];
  jpeg_destroy_compress(&cinfo);
}

class TempDir {
public:
  TempDir() {
    // mkdtemp() writes the final name over the X characters, so this must be a writable array.
    char name[] = "/tmp/rw-images-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() {
    std::error_code ec;
    // A directory whose write permission was taken away could not be emptied, so the owner's
    // rights come back first. The error_code overloads keep the destructor from throwing on a
    // failed call.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

private:
  std::string path_;
};
