// The JPEG, PNG and BMP encoders: the files they write, read back by libjpeg,
// libpng and byte by byte, and how they fail.
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <iterator>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include "output/imageseq/imageencoder.h"
#include "testimages.h"

namespace {

// Sends small synthetic frames through the row converter and the three encoders, then checks each
// result by an independent route: header fields at fixed offsets for BMP, libpng and zlib for PNG,
// libjpeg for JPEG. The encoders hold their options as state, so a test sets an option, writes,
// and reads the file back before it sets the next. Tests that write images own a temporary folder,
// in which a later image may replace an earlier one of the same name. The final tests look at
// failures: the return value, the errno left behind, and what remains on disk.
TEST(ConvertRowToRgb, EachDepth) {
  struct Case {
    const char* what;
    unsigned depth;
    bool fiveFiveFive;
    // Pixels of 24 and 32 bits are stored blue, green, red, so 1, 2, 3 comes out as 3, 2, 1, and
    // the fourth byte of a 32-bit pixel (99) is dropped. Pixels of 16 bits have the low byte
    // first: 0x00, 0xF8 is 0xF800.
    Bytes in;
    // Short channels are shifted up and the low bits stay zero, so full red is 31 << 3 = 0xF8 and
    // full green in 565 is 63 << 2 = 0xFC, not 0xFF. For 0x8410 the channels are 16, 32 and 16,
    // which all give 0x80.
    Bytes out;
  } cases[] = {
      {"24", 24, false, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
      {"32", 32, false, {1, 2, 3, 99, 4, 5, 6, 99}, {3, 2, 1, 6, 5, 4}},
      // 0xF800 red, 0x07E0 green, 0x001F blue, 0x8410 half grey
      {"565", 16, false, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x10, 0x84},
       {0xF8, 0, 0, 0, 0xFC, 0, 0, 0, 0xF8, 0x80, 0x80, 0x80}},
      // 0x7C00 red, 0x03E0 green, 0x001F blue
      {"555", 16, true, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0, 0},
       {0xF8, 0, 0, 0, 0xF8, 0, 0, 0, 0xF8, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The output has three bytes per pixel, so the 12 expected bytes of the 565 case mean a width
    // of 4.
    const int width = static_cast<int>(c.out.size() / 3);
    // A depth of 15 tells FrameFormat that the 16-bit pixels have five green bits instead of six.
    FrameFormat format(width, 1, c.fiveFiveFive ? 15 : c.depth);
    // No expected byte is 0xEE, so a byte the converter fails to write shows up as a mismatch.
    Bytes out(c.out.size(), 0xEE);
    ConvertRowToRgb(out.data(), c.in.data(), format);
    EXPECT_EQ(out, c.out) << c.what;
  }
}

TEST(BmpEncoder, SixteenBitFilesCarryTheMasks) {
  TempDir dir;
  TestFrame frame = TestFrame::Pattern(5, 3, 16);
  BmpEncoder bmp;
  EXPECT_EQ(bmp.GetCapabilities(), CAP_DEPTH16);
  const std::string path = dir.Path() + "/f.bmp";
  ASSERT_TRUE(bmp.WriteImage(frame.format, frame.bits.data(), path));
  const Bytes file = ReadBytes(path);
  // 5 pixels of 2 bytes: rows of 12 bytes.
  ASSERT_EQ(file.size(), 54u + 12u + 36u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  // The fields are little-endian at fixed offsets: the file header takes bytes 0 to 13, the info
  // header 14 to 53 and the three colour masks 54 to 65, which puts the first pixel at 66.
  EXPECT_EQ(U32(file, 2), file.size());
  EXPECT_EQ(U32(file, 6), 0u);
  EXPECT_EQ(U32(file, 10), 66u);  // bits follow header and masks
  EXPECT_EQ(U32(file, 14), 40u);
  EXPECT_EQ(U32(file, 18), 5u);
  EXPECT_EQ(U32(file, 22), 3u);  // bottom-up
  EXPECT_EQ(U16(file, 26), 1u);
  EXPECT_EQ(U16(file, 28), 16u);
  EXPECT_EQ(U32(file, 30), BI_BITFIELDS);
  EXPECT_EQ(U32(file, 54), 0xF800u);
  EXPECT_EQ(U32(file, 58), 0x07E0u);
  EXPECT_EQ(U32(file, 62), 0x001Fu);
  // The frame buffer already has the row order and padding of the file, so its bytes must arrive
  // unchanged.
  EXPECT_TRUE(std::equal(frame.bits.begin(), frame.bits.end(), file.begin() + 66));
}

TEST(BmpEncoder, TrueColourFiles) {
  TempDir dir;
  BmpEncoder bmp;
  bmp.SetDepthOption(BmpEncoder::TrueColour24);
  EXPECT_EQ(bmp.GetCapabilities(), CAP_DEPTH24);
  // The depth option decides which capability the encoder reports, but WriteImage follows the
  // depth of the frame it is given: a 32-bit frame still gives a 32-bit file.
  for (unsigned depth : {24u, 32u}) {
    TestFrame frame = TestFrame::Pattern(7, 2, depth);
    const std::string path = dir.Path() + "/t.bmp";
    ASSERT_TRUE(bmp.WriteImage(frame.format, frame.bits.data(), path));
    const Bytes file = ReadBytes(path);
    // Rows are padded to a multiple of four bytes: 7 pixels of 3 bytes are 21, rounded up to 24,
    // while 7 pixels of 4 bytes are 28 and need no padding.
    const std::size_t stride = depth == 24 ? 24 : 28;
    ASSERT_EQ(file.size(), 54 + 2 * stride) << depth;
    EXPECT_EQ(U32(file, 2), file.size());
    EXPECT_EQ(U32(file, 10), 54u);
    EXPECT_EQ(U16(file, 28), depth);
    EXPECT_EQ(U32(file, 30), BI_RGB);
    EXPECT_TRUE(std::equal(frame.bits.begin(), frame.bits.end(), file.begin() + 54)) << depth;
  }
}

TEST(PngEncoder, WritesTheFramePixelsAtEveryDepth) {
  TempDir dir;
  PngEncoder png;
  for (unsigned interlace : {0u, 1u}) {
    png.SetInterlace(interlace);
    for (unsigned depth : {16u, 24u, 32u}) {
      // Neither 13 nor 9 is a multiple of the 8 by 8 block Adam7 works in, so the interlaced
      // passes end in partial blocks. At 16 and 24 bits the rows also carry padding (26 bytes in
      // 28, 39 in 40) that must not turn into pixels.
      TestFrame frame = TestFrame::Pattern(13, 9, depth);
      const std::string path = dir.Path() + "/p.png";
      ASSERT_TRUE(png.WriteImage(frame.format, frame.bits.data(), path));
      const DecodedPng decoded = DecodePngFile(path);
      ASSERT_TRUE(decoded.ok) << depth;
      EXPECT_EQ(decoded.interlace, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE);
      EXPECT_TRUE(SamePixels(decoded, frame)) << depth << " interlace " << interlace;
    }
  }
}

// The filter type byte of every row of a non-interlaced PNG.
std::vector<int> RowFilters(const std::string& path, unsigned width, unsigned height) {
  const Bytes file = ReadBytes(path);
  Bytes idat;
  // Starts after the 8-byte signature and steps from chunk to chunk. A chunk is a 4-byte length, a
  // 4-byte type, the data and a 4-byte checksum, so one with 100 data bytes at offset 8 is
  // followed by the next at 120.
  for (std::size_t at = 8; at + 8 <= file.size();) {
    const std::uint32_t length = (file[at] << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
    // The image data is one zlib stream that may be split over several IDAT chunks, so the pieces
    // are joined before they are unpacked.
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
      idat.insert(idat.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                  file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    at += 12 + length;
  }
  // Each unpacked row is its filter type byte followed by RGB pixels. At width 64 that is 193
  // bytes, so the filter of row y is at raw[y * 193]. This layout holds only for 8-bit RGB without
  // interlacing.
  const std::size_t rowBytes = width * 3 + 1;
  Bytes raw(rowBytes * height);
  uLongf size = static_cast<uLongf>(raw.size());
  // A stream that does not unpack gives an empty list, which the callers catch by asserting the
  // size before they index it.
  if (uncompress(raw.data(), &size, idat.data(), static_cast<uLong>(idat.size())) != Z_OK) return {};
  std::vector<int> filters;
  for (unsigned y = 0; y < height; ++y) filters.push_back(raw[y * rowBytes]);
  return filters;
}

TEST(PngEncoder, FilterOptionSelectsTheRowFilters) {
  TempDir dir;
  // A gradient row repeated: Up wins on later rows, Sub or another on the first.
  TestFrame frame(64, 8, 24);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 64; ++x)
      frame.Set(x, y, static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(x * 3),
                static_cast<std::uint8_t>((x * x) & 0xFF));
  PngEncoder png;
  const std::string path = dir.Path() + "/f.png";
  // Options 0 to 4 have the same numbers as PNG's filter types, so the option can be compared with
  // the row's byte directly. Adaptive is tested apart because it has no filter type of its own.
  for (unsigned option = 0; option <= 4; ++option) {
    png.SetFilter(option);
    ASSERT_TRUE(png.WriteImage(frame.format, frame.bits.data(), path));
    const std::vector<int> filters = RowFilters(path, 64, 8);
    ASSERT_EQ(filters.size(), 8u);
    for (int f : filters) EXPECT_EQ(f, static_cast<int>(option)) << "option " << option;
  }
  png.SetFilter(PngEncoder::FilterAdaptive);
  ASSERT_TRUE(png.WriteImage(frame.format, frame.bits.data(), path));
  const std::vector<int> adaptive = RowFilters(path, 64, 8);
  ASSERT_EQ(adaptive.size(), 8u);
  EXPECT_NE(adaptive[0], adaptive[7]) << "adaptive filtering picks per row";
  // Each row after the first equals the one above it, so Up leaves nothing but zeros there. The
  // first row has only zeros above it, so Up would leave it unchanged and another filter does
  // better.
  EXPECT_EQ(adaptive[7], PNG_FILTER_VALUE_UP);
}

TEST(JpegEncoder, QualityMapsOntoLibjpegScale) {
  TempDir dir;
  TestFrame frame = TestFrame::Pattern(16, 16, 24);
  JpegEncoder jpeg;
  struct Case {
    // In hundredths of a percent, rounded to the nearest whole one: 7049 becomes 70 and 7050
    // becomes 71.
    std::uint32_t quality;
    int libjpeg;
  } cases[] = {{7000, 70}, {10000, 100}, {0, 0}, {7049, 70}, {7050, 71}, {2500, 25}};
  for (const Case& c : cases) {
    EXPECT_EQ(JpegEncoder::LibjpegQuality(c.quality), c.libjpeg) << c.quality;
    jpeg.SetQuality(c.quality);
    const std::string path = dir.Path() + "/q.jpg";
    ASSERT_TRUE(jpeg.WriteImage(frame.format, frame.bits.data(), path));
    const DecodedJpeg decoded = DecodeJpegFile(path);
    ASSERT_TRUE(decoded.ok);
    // A JPEG file does not record the quality as a number. It shows in the quantisation table, so
    // the 64 luminance entries read from the file are compared with those libjpeg makes for the
    // expected quality.
    unsigned want[DCTSIZE2];
    LibjpegLuminance(c.libjpeg, true, want);
    EXPECT_TRUE(std::equal(want, want + DCTSIZE2, decoded.luminance)) << c.quality;
  }
  // The quality handed in replaces the encoder's own.
  jpeg.SetQuality(10000);
  const std::string path = dir.Path() + "/a.jpg";
  // If the encoder's own 10000 were used, the file would hold the table for 100 and not the one
  // for 70.
  ASSERT_TRUE(jpeg.WriteImageAt(frame.format, frame.bits.data(), path, 7000));
  unsigned want[DCTSIZE2];
  LibjpegLuminance(70, true, want);
  EXPECT_TRUE(std::equal(want, want + DCTSIZE2, DecodeJpegFile(path).luminance));
}

TEST(JpegEncoder, PixelsUprightAtEveryDepthAndFormatOptions) {
  TempDir dir;
  JpegEncoder jpeg;
  jpeg.SetQuality(10000);
  for (unsigned depth : {16u, 24u, 32u}) {
    // Red top half, blue bottom half.
    TestFrame frame(32, 32, depth);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) frame.Set(x, y, y < 16 ? 255 : 0, 0, y < 16 ? 0 : 255);
    const std::string path = dir.Path() + "/d.jpg";
    ASSERT_TRUE(jpeg.WriteImage(frame.format, frame.bits.data(), path));
    const DecodedJpeg decoded = DecodeJpegFile(path);
    ASSERT_TRUE(decoded.ok);
    ASSERT_EQ(decoded.width, 32u);
    ASSERT_EQ(decoded.height, 32u);
    // Row 4 and row 28, both at column 4, lie well inside the flat colours and away from the edge
    // at row 16. An upside-down image would swap them. The limits of 240 and 16 leave room for
    // JPEG's rounding.
    const std::uint8_t* top = &decoded.rgb[(4 * 32 + 4) * 3];
    const std::uint8_t* bottom = &decoded.rgb[(28 * 32 + 4) * 3];
    EXPECT_GT(top[0], 240) << depth;
    EXPECT_LT(top[2], 16) << depth;
    EXPECT_LT(bottom[0], 16) << depth;
    EXPECT_GT(bottom[2], 240) << depth;
  }

  TestFrame frame = TestFrame::Pattern(48, 40, 24);
  std::size_t sizes[3];
  for (std::uint32_t option = 0; option < 3; ++option) {
    jpeg.SetFormatOption(option);
    const std::string path = dir.Path() + "/o" + std::to_string(option) + ".jpg";
    ASSERT_TRUE(jpeg.WriteImage(frame.format, frame.bits.data(), path));
    const DecodedJpeg decoded = DecodeJpegFile(path);
    ASSERT_TRUE(decoded.ok);
    // Option 1 only optimises the Huffman tables and remains a baseline file, so progressive is
    // expected for option 2 and a baseline header for the other two.
    EXPECT_EQ(decoded.progressive, option == JpegEncoder::Progressive) << option;
    EXPECT_EQ(decoded.baselineSof, option != JpegEncoder::Progressive) << option;
    sizes[option] = ReadBytes(path).size();
  }
  EXPECT_LT(sizes[1], sizes[0]) << "optimized Huffman tables make a smaller file";
}

TEST(ImageEncoders, FailuresAreReported) {
  TempDir dir;
  JpegEncoder jpeg;
  PngEncoder png;
  BmpEncoder bmp;
  ImageEncoder* encoders[] = {&jpeg, &png, &bmp};
  TestFrame frame = TestFrame::Pattern(8, 8, 24);
  for (ImageEncoder* encoder : encoders) {
    const std::string ext = encoder->GetExtension();
    // A folder that does not exist.
    errno = 0;
    EXPECT_FALSE(encoder->WriteImage(frame.format, frame.bits.data(), dir.Path() + "/no/x." + ext)) << ext;
    // Callers take the reason for a failure from errno, so an encoder's clean-up after the failed
    // call must not replace it.
    EXPECT_EQ(errno, ENOENT) << ext;
    // A full disk, also when the whole file would fit in the stdio buffer.
    errno = 0;
    // /dev/full can be opened but refuses the data with ENOSPC. An image this small may stay in
    // the stdio buffer until the stream is flushed or closed, so that step has to be checked as
    // well.
    EXPECT_FALSE(encoder->WriteImage(frame.format, frame.bits.data(), "/dev/full")) << ext;
    EXPECT_EQ(errno, ENOSPC) << ext;
    // An empty frame.
    FrameFormat empty(0, 0, 24);
    EXPECT_FALSE(encoder->WriteImage(empty, frame.bits.data(), dir.Path() + "/e." + ext)) << ext;
  }
  // libjpeg's own limit on the frame size ends in a clean failure.
  FrameFormat huge(70000, 1, 24);
  // The width of 70000 is more than the 65500 pixels libjpeg accepts. Its default error handler
  // would end the process, so a plain false shows that the encoder handles the error itself.
  Bytes bits(huge.ImageSize());
  EXPECT_FALSE(jpeg.WriteImage(huge, bits.data(), dir.Path() + "/h.jpg"));

  // One string is handed to all three encoders, so each call must replace its contents and not
  // append to them.
  std::string filter;
  jpeg.GetFilterString(filter);
  EXPECT_EQ(filter, "JPEG Image (*.jpg, *.jpeg)|*.jpg;*.jpeg|");
  png.GetFilterString(filter);
  EXPECT_EQ(filter, "PNG Image (*.png)|*.png|");
  bmp.GetFilterString(filter);
  EXPECT_EQ(filter, "Windows Bitmap (*.bmp)|*.bmp|");
}

// The result of fclose is checked because buffered bytes may reach the disk only then. A failed
// ASSERT leaves this helper but not the test that called it.
void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_EQ(std::fclose(f), 0);
}

// Export Image writes over a file the user chose: a write that fails part way
// (a file-size limit, as a full quota gives) leaves the old file as it was and
// nothing beside it; a whole write replaces it. Each encoder writes in a child
// process, so the limit never touches this one.
TEST(ImageEncoders, AFailedWriteLeavesTheFileThatWasThere) {
  TempDir dir;
  JpegEncoder jpeg;
  PngEncoder png;
  BmpEncoder bmp;
  ImageEncoder* encoders[] = {&jpeg, &png, &bmp};
  TestFrame frame = TestFrame::Pattern(64, 64, 24);
  std::uint32_t noise = 12345;  // no encoder squeezes noise under the limit
  // Takes the top byte of each generator step, since the low bits of such a generator repeat after
  // a short cycle.
  for (auto& byte : frame.bits) byte = static_cast<std::uint8_t>((noise = noise * 1103515245u + 12345u) >> 24);
  const Bytes old = {'o', 'l', 'd'};
  for (ImageEncoder* encoder : encoders) {
    const std::string ext = encoder->GetExtension();
    const std::string path = dir.Path() + "/keep." + ext;
    WriteBytes(path, old);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // By default this signal kills a process that writes past its file-size limit. Once it is
      // ignored, the write fails with EFBIG instead and the encoder gets to handle it.
      signal(SIGXFSZ, SIG_IGN);
      // The pixels alone are 64 * 64 * 3 = 12288 bytes, so each encoder hits a limit of 200 long
      // before it is done.
      const rlimit limit{200, 200};
      setrlimit(RLIMIT_FSIZE, &limit);
      const bool written = encoder->WriteImage(frame.format, frame.bits.data(), path);
      // The exit code carries the outcome to the parent: 0 for a failure with EFBIG, 1 for a write
      // that claimed success, 2 for another error. _exit leaves without running exit handlers or
      // flushing stdio buffers copied from the parent.
      _exit(written ? 1 : (errno == EFBIG ? 0 : 2));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Distinguishes a child that returned a code from one killed by a signal, for which the code
    // below would mean nothing.
    ASSERT_TRUE(WIFEXITED(status)) << ext;
    EXPECT_EQ(WEXITSTATUS(status), 0) << ext << ": the write must fail with EFBIG";
    EXPECT_EQ(ReadBytes(path), old) << ext;
    // The one entry is the old file; a leftover temporary file would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1)
        << ext << ": nothing is left beside the file";

    ASSERT_TRUE(encoder->WriteImage(frame.format, frame.bits.data(), path)) << ext;
    EXPECT_GT(ReadBytes(path).size(), 200u) << ext;
    // Empties the folder again, because the next encoder's round expects to count a single entry.
    std::filesystem::remove(path);
  }
}

}  // namespace
