// The GIF reader: the first image of a GIF87a or GIF89a file, as 8-bit
// palette pixels with its colour table and transparent index.
#include <cstring>
#include <memory>

#include "output/imagereaders/bytesource.h"
#include "output/imagereaders/imagereaders.h"
#include "output/imagereaders/lzwdecoder.h"

namespace {

inline unsigned U16(const std::uint8_t* p) { return p[0] | (static_cast<unsigned>(p[1]) << 8); }

struct Rgb {
  std::uint8_t red, green, blue;
};

bool ReadColourTable(ByteSource& src, unsigned flags, std::vector<Rgb>& table) {
  table.resize(std::size_t{1} << ((flags & 7) + 1));
  return src.ReadExact(table.data(), table.size() * 3);
}

// Skips data sub-blocks up to and including the zero-length terminator. The
// first block is handed to `first` when given.
bool SkipSubBlocks(ByteSource& src, std::uint8_t* first = nullptr, unsigned* firstLength = nullptr) {
  std::uint8_t block[255];
  bool isFirst = true;
  for (;;) {
    std::uint8_t length;
    if (!src.ReadByte(length)) return false;
    if (length == 0) return true;
    if (!src.ReadExact(block, length)) return false;
    if (isFirst && first) {
      std::memcpy(first, block, length);
      *firstLength = length;
    }
    isFirst = false;
  }
}

// Places decoded indices into the bottom-up buffer, row by row in file order,
// following the four interlace passes when the image is interlaced.
class RowWriter final : public LzwSink {
public:
  RowWriter(std::uint8_t* pixels, unsigned width, unsigned height, std::size_t stride,
            bool interlaced)
      : pixels_(pixels), width_(width), height_(height), stride_(stride),
        interlaced_(interlaced) {}

  bool Put(const std::uint8_t* bytes, std::size_t count) override {
    while (count > 0) {
      if (done_) return false;
      const std::size_t n = std::min<std::size_t>(count, width_ - x_);
      std::memcpy(pixels_ + static_cast<std::size_t>(height_ - 1 - row_) * stride_ + x_, bytes, n);
      bytes += n;
      count -= n;
      x_ += static_cast<unsigned>(n);
      if (x_ == width_) NextRow();
    }
    return !done_;
  }

private:
  void NextRow() {
    static constexpr unsigned kStart[4] = {0, 4, 2, 1};
    static constexpr unsigned kStep[4] = {8, 8, 4, 2};
    x_ = 0;
    if (!interlaced_) {
      done_ = ++row_ >= height_;
      return;
    }
    row_ += kStep[pass_];
    while (row_ >= height_) {
      if (++pass_ >= 4) {
        done_ = true;
        return;
      }
      row_ = kStart[pass_];
    }
  }

  std::uint8_t* pixels_;
  unsigned width_, height_;
  std::size_t stride_;
  bool interlaced_;
  unsigned row_ = 0;
  unsigned x_ = 0;
  unsigned pass_ = 0;
  bool done_ = false;
};

bool DecodeGif(WatermarkBitmap& image, ByteSource& src) {
  std::uint8_t head[13];
  if (!src.ReadExact(head, sizeof head)) return false;
  if (std::memcmp(head, "GIF87a", 6) != 0 && std::memcmp(head, "GIF89a", 6) != 0) return false;
  const unsigned screenWidth = U16(head + 6);
  const unsigned screenHeight = U16(head + 8);
  const unsigned screenFlags = head[10];
  const std::uint8_t background = head[11];

  std::vector<Rgb> globalTable;
  if ((screenFlags & 0x80) && !ReadColourTable(src, screenFlags, globalTable)) return false;

  int transparent = -1;
  for (;;) {
    std::uint8_t introducer;
    if (!src.ReadByte(introducer)) return false;
    if (introducer == 0x21) {
      std::uint8_t label;
      if (!src.ReadByte(label)) return false;
      std::uint8_t first[255];
      unsigned firstLength = 0;
      if (!SkipSubBlocks(src, first, &firstLength)) return false;
      if (label == 0xF9 && firstLength >= 4) {
        // Graphic control: packed flags, delay (u16), transparent index.
        const unsigned packed = first[0];
        [[maybe_unused]] const unsigned disposal = (packed >> 2) & 7;
        [[maybe_unused]] const unsigned delay = U16(first + 1);
        if (packed & 1) transparent = first[3];
      }
      continue;
    }
    if (introducer != 0x2C) return false;  // the trailer, or anything else, ends the file
    break;
  }

  std::uint8_t desc[9];
  if (!src.ReadExact(desc, sizeof desc)) return false;
  const unsigned left = U16(desc), top = U16(desc + 2);
  const unsigned width = U16(desc + 4), height = U16(desc + 6);
  const unsigned flags = desc[8];
  if (left + width > screenWidth || top + height > screenHeight) return false;
  if (width == 0 || height == 0 || width > kMaxWatermarkSide || height > kMaxWatermarkSide ||
      std::uint64_t{width} * height > kMaxWatermarkPixels)
    return false;

  std::vector<Rgb> localTable;
  if ((flags & 0x80) && !ReadColourTable(src, flags, localTable)) return false;

  std::uint8_t minCodeSize;
  if (!src.ReadByte(minCodeSize)) return false;
  auto decoder = std::make_unique<LzwDecoder>();
  if (!decoder->Start(minCodeSize)) return false;

  const std::size_t stride = (width + 3) & ~3u;
  std::vector<std::uint8_t> pixels(stride * height, background);
  RowWriter rows(pixels.data(), width, height, stride, (flags & 0x40) != 0);

  LzwDecoder::Status status = LzwDecoder::Status::NeedMore;
  std::uint8_t block[255];
  while (status == LzwDecoder::Status::NeedMore) {
    std::uint8_t length;
    if (!src.ReadByte(length) || length == 0) return false;  // data ended too soon
    if (!src.ReadExact(block, length)) return false;
    status = decoder->Feed(block, length, rows);
  }
  if (status == LzwDecoder::Status::Failed) return false;

  const std::vector<Rgb>& table = (flags & 0x80) ? localTable : globalTable;
  auto header = std::make_unique<WatermarkHeader>();
  header->info.biWidth = static_cast<std::int32_t>(width);
  header->info.biHeight = static_cast<std::int32_t>(height);
  header->info.biBitCount = 8;
  header->info.biXPelsPerMeter = 96;
  header->info.biYPelsPerMeter = 96;
  header->info.biClrUsed = static_cast<std::uint32_t>(table.size());
  header->colours.resize(table.size());
  for (std::size_t i = 0; i < table.size(); ++i)
    header->colours[i] = {table[i].blue, table[i].green, table[i].red, 0};
  if (transparent >= 0 && static_cast<std::size_t>(transparent) < table.size())
    header->colours[static_cast<std::size_t>(transparent)].transparency = 255;

  image.header = std::move(header);
  image.bits = std::move(pixels);
  return true;
}

}  // namespace

bool ReadGif(WatermarkBitmap& image, const std::string& path) {
  FileByteSource src(path);
  if (!src.IsOpen()) return false;
  WatermarkBitmap result;
  if (!DecodeGif(result, src)) return false;
  image = std::move(result);
  return true;
}

bool ReadGifData(WatermarkBitmap& image, const std::uint8_t* data, std::size_t size) {
  MemoryByteSource src(data, size);
  WatermarkBitmap result;
  if (!DecodeGif(result, src)) return false;
  image = std::move(result);
  return true;
}
