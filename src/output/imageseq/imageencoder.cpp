#include "output/imageseq/imageencoder.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
#include <png.h>

#include "stringtable.h"

namespace {

ImageEncoderDialogs* g_dialogs = nullptr;

bool Is565(const FrameFormat& format) {
  return format.masks[0] == 0xF800 && format.masks[1] == 0x07E0 && format.masks[2] == 0x001F;
}

// Bytes per source row: the bitmap rule of rows padded to 32 bits.
std::size_t SourceStride(const FrameFormat& format) {
  return (static_cast<std::size_t>(format.biWidth) * format.biBitCount + 31) / 32 * 4;
}

// Closes a file written through stdio; a failing close (the last buffer did
// not reach the disk) is a failed write.
bool CloseWritten(std::FILE*& file) {
  const int rc = std::fclose(file);
  file = nullptr;
  return rc == 0;
}

// Makes a new, empty file beside `path` ("<path>.part-N") for a write that
// is renamed over `path` once whole. Empty when no such file can be made.
std::string CreateFileBeside(const std::string& path) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string name = path + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}

}  // namespace

bool ImageEncoder::WriteImage(const FrameFormat& format, const void* bits, const std::string& path) {
  // A device or a pipe is written as it is: a file renamed over it would replace it.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return WriteImageAt(format, bits, path, quality_);
  const std::string part = CreateFileBeside(path);
  if (part.empty()) return false;
  if (WriteImageAt(format, bits, part, quality_) && ::rename(part.c_str(), path.c_str()) == 0) return true;
  const int reason = errno;
  ::unlink(part.c_str());
  errno = reason;
  return false;
}

ImageEncoderDialogs* GetImageEncoderDialogs() { return g_dialogs; }
void SetImageEncoderDialogs(ImageEncoderDialogs* dialogs) { g_dialogs = dialogs; }

void ConvertRowToRgb(std::uint8_t* out, const std::uint8_t* in, const FrameFormat& format) {
  const std::int32_t width = format.biWidth;
  switch (format.biBitCount) {
    case 24:
      for (std::int32_t x = 0; x < width; ++x, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
      break;
    case 32:
      for (std::int32_t x = 0; x < width; ++x, in += 4, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
      break;
    case 16:
      if (Is565(format)) {
        for (std::int32_t x = 0; x < width; ++x, in += 2, out += 3) {
          const unsigned p = in[0] | (static_cast<unsigned>(in[1]) << 8);
          out[0] = static_cast<std::uint8_t>(in[1] & 0xF8);
          out[1] = static_cast<std::uint8_t>((p >> 3) & 0xFC);
          out[2] = static_cast<std::uint8_t>((p << 3) & 0xFF);
        }
      } else {
        for (std::int32_t x = 0; x < width; ++x, in += 2, out += 3) {
          const unsigned p = in[0] | (static_cast<unsigned>(in[1]) << 8);
          out[0] = static_cast<std::uint8_t>((p >> 7) & 0xF8);
          out[1] = static_cast<std::uint8_t>((p >> 2) & 0xF8);
          out[2] = static_cast<std::uint8_t>((p << 3) & 0xFF);
        }
      }
      break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// JPEG

namespace {

struct JpegErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}
void OnJpegMessage(j_common_ptr) {}

// The state of one JPEG write, kept outside the function that sets the jump
// point so a library error jumping back skips no destructor.
struct JpegWrite {
  jpeg_compress_struct cinfo;
  JpegErrorManager error;
  std::FILE* file = nullptr;
  std::vector<std::uint8_t> row;

  JpegWrite() { std::memset(&cinfo, 0, sizeof cinfo); }
  ~JpegWrite() {
    jpeg_destroy_compress(&cinfo);
    if (file) std::fclose(file);
  }
};

bool EncodeJpeg(JpegWrite* st, const FrameFormat& format, const std::uint8_t* bits,
                int quality, std::uint32_t option) {
  jpeg_compress_struct* cinfo = &st->cinfo;
  cinfo->err = jpeg_std_error(&st->error.pub);
  st->error.pub.error_exit = OnJpegError;
  st->error.pub.output_message = OnJpegMessage;
  if (setjmp(st->error.jump)) return false;

  jpeg_create_compress(cinfo);
  jpeg_stdio_dest(cinfo, st->file);
  cinfo->image_width = static_cast<JDIMENSION>(format.biWidth);
  cinfo->image_height = static_cast<JDIMENSION>(format.biHeight);
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, option == JpegEncoder::Baseline ? TRUE : FALSE);
  if (option == JpegEncoder::BaselineOptimized) cinfo->optimize_coding = TRUE;
  if (option == JpegEncoder::Progressive) jpeg_simple_progression(cinfo);
  jpeg_start_compress(cinfo, TRUE);

  const std::size_t stride = SourceStride(format);
  const JDIMENSION height = cinfo->image_height;
  while (cinfo->next_scanline < height) {
    // Frames are stored bottom-up: the top of the image is the last row.
    const std::uint8_t* src = bits + static_cast<std::size_t>(height - 1 - cinfo->next_scanline) * stride;
    ConvertRowToRgb(st->row.data(), src, format);
    JSAMPROW rows[1] = {st->row.data()};
    if (jpeg_write_scanlines(cinfo, rows, 1) != 1) return false;
  }
  jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

int JpegEncoder::LibjpegQuality(std::uint32_t quality) {
  return static_cast<int>((static_cast<std::uint64_t>(quality) * 100 + 5000) / 10000);
}

bool JpegEncoder::WriteImageAt(const FrameFormat& format, const void* bits,
                               const std::string& path, std::uint32_t quality) {
  if (format.biBitCount < 8 || format.biWidth <= 0 || format.biHeight <= 0 || !bits) return false;
  JpegWrite st;
  st.file = std::fopen(path.c_str(), "wb");
  if (!st.file) return false;
  st.row.assign(static_cast<std::size_t>(format.biWidth) * 3, 0);
  if (!EncodeJpeg(&st, format, static_cast<const std::uint8_t*>(bits), LibjpegQuality(quality),
                  formatOption_))
    return false;
  return CloseWritten(st.file);
}

bool JpegEncoder::Configure(std::uint32_t withQuality, QWidget* parent) {
  if (g_dialogs) g_dialogs->ConfigureJpeg(*this, withQuality, parent);
  return true;
}

void JpegEncoder::GetFilterString(std::string& out) const { out = LoadResString(IDS_FILTER_JPEG); }

// ---------------------------------------------------------------------------
// PNG

namespace {

void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnPngWarning(png_structp, png_const_charp) {}

struct PngWrite {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::FILE* file = nullptr;
  std::vector<std::uint8_t> row;

  ~PngWrite() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    if (file) std::fclose(file);
  }
};

bool EncodePng(PngWrite* st, const FrameFormat& format, const std::uint8_t* bits,
               std::uint32_t interlace, std::uint32_t filter) {
  if (setjmp(png_jmpbuf(st->png))) return false;
  png_init_io(st->png, st->file);
  png_set_compression_level(st->png, 9);
  png_set_filter(st->png, PNG_FILTER_TYPE_BASE, PngEncoder::LibpngFilters(filter));
  const png_uint_32 width = static_cast<png_uint_32>(format.biWidth);
  const png_uint_32 height = static_cast<png_uint_32>(format.biHeight);
  png_set_IHDR(st->png, st->info, width, height, 8, PNG_COLOR_TYPE_RGB,
               interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(st->png, st->info);

  const int passes = interlace ? png_set_interlace_handling(st->png) : 1;
  const std::size_t stride = SourceStride(format);
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      ConvertRowToRgb(st->row.data(), bits + static_cast<std::size_t>(height - 1 - y) * stride,
                      format);
      png_write_row(st->png, st->row.data());
    }
  }
  png_write_end(st->png, nullptr);
  return true;
}

}  // namespace

// The filter masks, one bit per filter: the library takes a single filter
// value (0..4) as a mask too, so a value would not select its filter.
int PngEncoder::LibpngFilters(std::uint32_t option) {
  switch (option) {
    case FilterNone: return PNG_FILTER_NONE;
    case FilterSub: return PNG_FILTER_SUB;
    case FilterUp: return PNG_FILTER_UP;
    case FilterAverage: return PNG_FILTER_AVG;
    case FilterPaeth: return PNG_FILTER_PAETH;
    default: return PNG_ALL_FILTERS;
  }
}

bool PngEncoder::WriteImageAt(const FrameFormat& format, const void* bits, const std::string& path,
                              std::uint32_t) {
  if (format.biWidth <= 0 || format.biHeight <= 0 || !bits) return false;
  PngWrite st;
  st.file = std::fopen(path.c_str(), "wb");
  if (!st.file) return false;
  st.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (!st.png) return false;
  st.info = png_create_info_struct(st.png);
  if (!st.info) return false;
  st.row.assign(static_cast<std::size_t>(format.biWidth) * 3, 0);
  if (!EncodePng(&st, format, static_cast<const std::uint8_t*>(bits), interlace_, filter_))
    return false;
  return CloseWritten(st.file);
}

bool PngEncoder::Configure(std::uint32_t, QWidget* parent) {
  if (g_dialogs) g_dialogs->ConfigurePng(*this, parent);
  return true;
}

void PngEncoder::GetFilterString(std::string& out) const { out = LoadResString(IDS_FILTER_PNG); }

// ---------------------------------------------------------------------------
// BMP

namespace {

void Put16(std::uint8_t*& p, std::uint32_t v) {
  *p++ = static_cast<std::uint8_t>(v);
  *p++ = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t*& p, std::uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p, v >> 16);
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool BmpEncoder::WriteImageAt(const FrameFormat& format, const void* bits, const std::string& path,
                              std::uint32_t) {
  if (!bits || format.biWidth <= 0 || format.biHeight == 0) return false;
  const std::uint32_t table = format.biBitCount == 16 ? 12 : 0;
  const std::uint64_t stride = ((static_cast<std::uint64_t>(format.biWidth) * format.biBitCount + 31) / 8) & ~std::uint64_t{3};
  const std::uint64_t height = static_cast<std::uint64_t>(std::llabs(format.biHeight));
  const std::uint64_t pixelBytes = height * stride;
  if (54 + table + pixelBytes > 0xFFFFFFFFull) {
    errno = EFBIG;
    return false;
  }

  std::uint8_t head[54 + 12];
  std::uint8_t* p = head;
  // BITMAPFILEHEADER
  *p++ = 'B';
  *p++ = 'M';
  Put32(p, static_cast<std::uint32_t>(54 + table + pixelBytes));
  Put16(p, 0);
  Put16(p, 0);
  Put32(p, 54 + table);
  // The frame's own bitmap header, unchanged.
  Put32(p, format.biSize);
  Put32(p, static_cast<std::uint32_t>(format.biWidth));
  Put32(p, static_cast<std::uint32_t>(format.biHeight));
  Put16(p, format.biPlanes);
  Put16(p, format.biBitCount);
  Put32(p, format.biCompression);
  Put32(p, format.biSizeImage);
  Put32(p, format.biXPelsPerMeter);
  Put32(p, format.biYPelsPerMeter);
  Put32(p, format.biClrUsed);
  Put32(p, format.biClrImportant);
  if (table) {
    Put32(p, format.masks[0]);
    Put32(p, format.masks[1]);
    Put32(p, format.masks[2]);
  }

  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, head, static_cast<std::size_t>(p - head)) &&
            WriteAll(fd, bits, static_cast<std::size_t>(pixelBytes));
  const int savedErrno = errno;
  if (::close(fd) != 0 && ok) return false;
  errno = savedErrno;
  return ok;
}

bool BmpEncoder::Configure(std::uint32_t, QWidget* parent) {
  if (g_dialogs) g_dialogs->ConfigureBmp(*this, parent);
  return true;
}

void BmpEncoder::GetFilterString(std::string& out) const { out = LoadResString(IDS_FILTER_BMP); }
