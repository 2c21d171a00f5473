// Image-sequence writing speed: frames per second for PNG, JPEG and BMP
// sequences of 640 x 480 frames through the image-sequence writer, set side
// by side with the same frames written by libpng, libjpeg and plain file
// writes directly, in the same run. The ratio is the overhead of our layer.
//
// PNG is written at compression level 9 with adaptive filtering (the
// encoder's settings), which takes the better part of a second per frame, so
// PNG runs use fewer frames than JPEG and BMP.
//
//   bench_imageseq [--frames N] [--png-frames M] [--rounds R] [--dir FOLDER]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "output/imageseq/imagesequenceformat.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The direct encoders and MakeFrames loop to these constants but take strides and sizes from the
// FrameFormat, so the two must agree; main builds its format from the same pair.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Frames with smooth gradients, moving shapes and some noise, like a rendered
// scene: neither trivially compressible nor pure noise.
std::vector<std::vector<std::uint8_t>> MakeFrames(const FrameFormat& format, int count) {
  // The seed starts at a fixed value and runs on from frame to frame, so every run gets the same
  // pictures while the noise still differs between frames.
  std::vector<std::vector<std::uint8_t>> frames;
  std::uint32_t seed = 12345;
  for (int n = 0; n < count; ++n) {
    std::vector<std::uint8_t> bits(format.ImageSize());
    for (int y = 0; y < kHeight; ++y) {
      std::uint8_t* row = bits.data() + static_cast<std::size_t>(y) * format.RowStride();
      for (int x = 0; x < kWidth; ++x) {
        // The multiplication wraps modulo 2^32 by design. The noise is taken from bits 28 and 29
        // because the low bits of such a generator repeat quickly; it ranges from 0 to 3.
        seed = seed * 1664525u + 1013904223u;
        // The disc moves 4 pixels right per frame: its centre is x = 320 in frame 0 and x = 360 in
        // frame 10. From frame 103 on it lies wholly outside the picture.
        const int dx = x - (320 + n * 4), dy = y - 240;
        const bool disc = dx * dx + dy * dy < 90 * 90;
        const int noise = static_cast<int>((seed >> 28) & 3);
        // Only this background term needs the mask, since x * y / 97 reaches 3155. The others fit
        // a byte: at most 239 + 3 = 242 for the second channel and 228 + 3 = 231 for the third.
        row[x * 3 + 0] = static_cast<std::uint8_t>(disc ? 200 + dy / 8 : (x * y / 97 + n) & 0xFF);
        row[x * 3 + 1] = static_cast<std::uint8_t>(disc ? 40 + dx / 8 : y / 2 + noise);
        row[x * 3 + 2] = static_cast<std::uint8_t>(disc ? 60 : (x + 2 * y) / 7 + noise);
      }
    }
    frames.push_back(std::move(bits));
  }
  return frames;
}

// Swaps the first and third byte of each pixel, because the frames hold blue first while libpng
// and libjpeg are told RGB. The output is kWidth * 3 bytes with no row padding.
void ToRgbRow(std::uint8_t* out, const std::uint8_t* in) {
  for (int x = 0; x < kWidth; ++x, in += 3, out += 3) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
  }
}

bool DirectPng(const FrameFormat& f, const std::uint8_t* bits, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> row(kWidth * 3);
  // libpng reports errors by jumping back here, so this one branch cleans up for all the calls
  // below. The row buffer is constructed before this point so that a jump never skips its
  // destructor.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_compression_level(png, 9);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < kHeight; ++y) {
    // Frames are stored bottom row first and PNG wants the top row first, so y = 0 reads stored
    // row 479.
    ToRgbRow(row.data(), bits + static_cast<std::size_t>(kHeight - 1 - y) * f.RowStride());
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered data may reach the disk only at the close, so a full disk can first show up in this
  // result.
  return std::fclose(file) == 0;
}

bool DirectJpeg(const FrameFormat& f, const std::uint8_t* bits, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, which must be set first, and they reset the quality,
  // which must be set after. The 70 goes with the 7000 in ThroughWriter; changing only one would
  // make the two sides compress differently.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 70, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(kWidth * 3);
  // jpeg_write_scanlines advances next_scanline itself, so the loop keeps no counter of its own.
  while (cinfo.next_scanline < cinfo.image_height) {
    ToRgbRow(row.data(), bits + static_cast<std::size_t>(kHeight - 1 - cinfo.next_scanline) * f.RowStride());
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return std::fclose(file) == 0;
}

bool DirectBmp(const FrameFormat& f, const std::uint8_t* bits, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  // The 54 bytes are the 14-byte file header and the 40-byte info header; bytes left at zero are
  // the reserved fields. The info header is copied straight from the start of FrameFormat, so that
  // layout must hold. The pixels follow unflipped, as BMP stores rows bottom-up by default.
  std::uint8_t head[54] = {'B', 'M'};
  auto put32 = [&](int at, std::uint32_t v) { std::memcpy(head + at, &v, 4); };
  put32(2, 54 + f.ImageSize());
  put32(10, 54);
  std::memcpy(head + 14, &f, 40);
  bool ok = std::fwrite(head, 1, sizeof head, file) == sizeof head &&
            std::fwrite(bits, 1, f.ImageSize(), file) == f.ImageSize();
  // The close comes first in the expression so that the file is closed even after a failed write.
  return std::fclose(file) == 0 && ok;
}

using Direct = bool (*)(const FrameFormat&, const std::uint8_t*, const std::string&);

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// One sequence through the writer; returns frames per second (0 on failure).
double ThroughWriter(ImageSequenceFormat& format, const char* type, const FrameFormat& f,
                     const std::vector<std::vector<std::uint8_t>>& frames, const std::string& dir) {
  format.SetCurrent(format.FindByName(type));
  WriterParams params;
  params.Quality = 7000;
  MovieWriterPtr writer = format.CreateWriter(params);
  // The time covers Open through Close, so work the writer puts off until closing counts, while
  // deleting the result does not.
  const auto start = Clock::now();
  if (!writer->Open(f, dir + "/seq", nullptr)) return 0;
  for (const auto& bits : frames)
    if (!writer->WriteFrame(bits.data(), static_cast<std::uint32_t>(bits.size()))) return 0;
  const std::string folder = writer->GetFileName();
  writer->Close();
  const double fps = static_cast<double>(frames.size()) / Seconds(start);
  fs::remove_all(folder);
  return fps;
}

double Directly(Direct write, const char* ext, const FrameFormat& f,
                const std::vector<std::vector<std::uint8_t>>& frames, const std::string& dir) {
  const std::string folder = dir + "/direct";
  fs::create_directories(folder);
  const auto start = Clock::now();
  char name[32];
  for (std::size_t n = 0; n < frames.size(); ++n) {
    // The precision pads with zeros to six digits: frame 7 becomes /000007.png.
    std::snprintf(name, sizeof name, "/%.6zu.%s", n, ext);
    if (!write(f, frames[n].data(), folder + name)) return 0;
  }
  const double fps = static_cast<double>(frames.size()) / Seconds(start);
  fs::remove_all(folder);
  return fps;
}

}  // namespace

int main(int argc, char** argv) {
  int frameCount = 30, pngFrames = 6, rounds = 3;
  std::string dir;
  // Options are read in pairs: a last flag without a value is ignored, and an unknown flag is
  // skipped with its value. Counts that are not numbers become 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--frames")) frameCount = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--png-frames")) pngFrames = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
  }
  bool ownDir = false;
  if (dir.empty()) {
    // mkdtemp writes the final name into this array, so it cannot be a string literal. Only a
    // folder made here is removed at the end; one given with --dir stays.
    char name[] = "/tmp/rw-bench-imageseq-XXXXXX";
    if (!mkdtemp(name)) return 1;
    dir = name;
    ownDir = true;
  }

  const FrameFormat format(kWidth, kHeight, 24);
  const auto frames = MakeFrames(format, frameCount);
  // With --frames 3 the PNG set shrinks to 3 as well, since it is cut from the same frames.
  const std::vector<std::vector<std::uint8_t>> pngSet(
      frames.begin(), frames.begin() + std::min(pngFrames, frameCount));
  ImageSequenceFormat sequences;
  // The encoders' settings of a fresh installation (PNG adaptive filters,
  // JPEG baseline), with the movie's quality 7000 for JPEG.
  struct Row {
    const char* type;
    const char* ext;
    Direct direct;
  } rows[] = {{"PNG", "png", DirectPng}, {"JPEG", "jpg", DirectJpeg}, {"BMP", "bmp", DirectBmp}};

  std::printf("image sequences, %d x %d, %d frames (PNG %zu), best of %d rounds\n", kWidth,
              kHeight, frameCount, pngSet.size(), rounds);
  std::printf("%-6s %12s %12s %10s\n", "type", "writer fps", "direct fps", "overhead");
  int status = 0;
  for (const Row& row : rows) {
    const auto& set = row.direct == DirectPng ? pngSet : frames;
    double ours = 0, theirs = 0;
    for (int r = 0; r < rounds; ++r) {
      // Alternate the two so drifting machine load hits both alike.
      ours = std::max(ours, ThroughWriter(sequences, row.type, format, set, dir));
      theirs = std::max(theirs, Directly(row.direct, row.ext, format, set, dir));
    }
    // Each side keeps its best round and a failed round counts as 0, so this reports a failure
    // only when every round of one side failed.
    if (ours <= 0 || theirs <= 0) {
      std::printf("%-6s failed to write\n", row.type);
      status = 1;
      continue;
    }
    // Extra time per frame relative to the direct path: 80 fps against 100 gives 25.0%, and a
    // faster writer gives a negative figure.
    std::printf("%-6s %12.1f %12.1f %9.1f%%\n", row.type, ours, theirs, (theirs / ours - 1) * 100);
  }
  if (ownDir) fs::remove_all(dir);
  return status;
}
