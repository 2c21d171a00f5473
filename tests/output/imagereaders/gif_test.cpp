// The GIF reader and its LZW decoder, against files written by giflib and
// against small hand-built streams for the cases an encoder never writes.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <gtest/gtest.h>

#include "output/imagereaders/imagereaders.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Output callback for giflib. UserData is the pointer given to EGifOpen, here the Bytes being
// built, and giflib takes a returned count that differs from the requested size as a write error,
// so the full size goes back.
int AppendOutput(GifFileType* gif, const GifByteType* data, int size) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + size);
  return size;
}

// The defaults describe a 4 x 4 picture with a 256-entry global table, no local table and no
// graphic control block. A negative transparent index leaves that block out, because 0 is a valid
// index.
struct GifSpec {
  int width = 4, height = 4;
  int colours = 256;          // global table size (power of two)
  int localColours = 0;       // local table size, 0 for none
  int transparent = -1;       // graphic control transparent index
  bool interlaced = false;
  int background = 0;
};

// Rows are given top to bottom in file order (giflib writes them as handed).
Bytes WriteGif(const GifSpec& spec, const std::vector<Bytes>& fileRows) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, AppendOutput, &error);
  EXPECT_NE(gif, nullptr);
  // True selects GIF89a, the version that defines the graphic control extension written below.
  EGifSetGifVersion(gif, true);
  std::vector<GifColorType> colours(static_cast<std::size_t>(spec.colours));
  // Entry i is (i, 255 - i, i * 7 modulo 256), so the three channels differ and a swapped order
  // shows. Entry 10 becomes red 10, green 245, blue 70, which the first test looks up.
  for (int i = 0; i < spec.colours; ++i)
    colours[static_cast<std::size_t>(i)] = {static_cast<GifByteType>(i),
                                            static_cast<GifByteType>(255 - i),
                                            static_cast<GifByteType>(i * 7)};
  ColorMapObject* global = GifMakeMapObject(spec.colours, colours.data());
  EGifPutScreenDesc(gif, spec.width, spec.height, 8, spec.background, global);
  // A graphic control block applies to the image that follows it, so it has to be written before
  // the image descriptor.
  if (spec.transparent >= 0) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = spec.transparent;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
  }
  ColorMapObject* local = nullptr;
  // Each local entry is the same colour, 9, 8, 7. Global entry 0 is 0, 255, 0, so a red of 9 at
  // index 0 can only have come from the local table.
  if (spec.localColours) {
    std::vector<GifColorType> lc(static_cast<std::size_t>(spec.localColours), GifColorType{9, 8, 7});
    local = GifMakeMapObject(spec.localColours, lc.data());
  }
  EGifPutImageDesc(gif, 0, 0, spec.width, spec.height, spec.interlaced, local);
  for (const Bytes& row : fileRows)
    EXPECT_EQ(EGifPutLine(gif, const_cast<GifByteType*>(row.data()), spec.width), GIF_OK);
  // Closing writes the trailer and frees the giflib handle. The two colour maps still belong to
  // this function, since giflib stores its own copies, and are freed separately.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(global);
  if (local) GifFreeMapObject(local);
  return out;
}

// Looks up a palette index by top-down coordinates in a bitmap stored bottom row first, with rows
// padded to a multiple of 4 bytes. In a 3 x 2 image the stride is 4, so pixel (2, 0) is at (2 - 1
// - 0) * 4 + 2 = 6. The image must be loaded, as the header is dereferenced.
std::uint8_t PixelAt(const WatermarkBitmap& image, int x, int y) {
  const int w = image.header->info.biWidth, h = image.header->info.biHeight;
  const std::size_t stride = (static_cast<std::size_t>(w) + 3) & ~std::size_t{3};
  return image.bits[static_cast<std::size_t>(h - 1 - y) * stride + static_cast<std::size_t>(x)];
}

// A GIF put together by hand: header, optional table and graphic control,
// one image whose LZW codes are given with their bit widths.
struct HandGif {
  // The image fills the screen exactly by default, so moving it by one pixel or enlarging it alone
  // takes it over the edge. A test that wants another size changes both pairs.
  unsigned screenW = 3, screenH = 2, left = 0, top = 0, width = 3, height = 2;
  unsigned tableBits = 2;  // global table of 2^tableBits entries; 0 none
  std::uint8_t background = 3;
  // A negative value leaves the block out. Otherwise this is the packed byte, whose lowest bit
  // says whether the transparent index counts.
  int gcePacked = -1;
  std::uint8_t gceTransparent = 0;
  // With 2 the literals are 0 to 3, code 4 clears the table, code 5 ends the data and 6 is the
  // first free entry. Codes therefore start 3 bits wide. The code lists in the tests rely on these
  // numbers.
  std::uint8_t minCode = 2;
  bool interlaced = false;
  std::vector<std::pair<unsigned, unsigned>> codes;  // code, width in bits
  bool terminate = true;

  Bytes Build() const {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    // GIF stores its 16-bit fields low byte first.
    auto u16 = [&](unsigned v) {
      b.push_back(static_cast<std::uint8_t>(v));
      b.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    u16(screenW);
    u16(screenH);
    // The top bit announces a global table and the low three bits hold the exponent less one:
    // tableBits 2 gives 0x81, which means four entries.
    b.push_back(static_cast<std::uint8_t>(tableBits ? 0x80 | (tableBits - 1) : 0));
    b.push_back(background);
    b.push_back(0);
    for (unsigned i = 0; tableBits && i < (1u << tableBits); ++i) {
      b.push_back(static_cast<std::uint8_t>(i * 10));       // red
      b.push_back(static_cast<std::uint8_t>(i * 10 + 1));   // green
      b.push_back(static_cast<std::uint8_t>(i * 10 + 2));   // blue
    }
    // Extension introducer, graphic control label, block size 4, packed byte, a two-byte delay of
    // zero, transparent index, and the zero that ends the block.
    if (gcePacked >= 0) {
      b.insert(b.end(), {0x21, 0xF9, 4, static_cast<std::uint8_t>(gcePacked), 0, 0, gceTransparent, 0});
    }
    b.push_back(0x2C);
    u16(left);
    u16(top);
    u16(width);
    u16(height);
    b.push_back(interlaced ? 0x40 : 0);
    b.push_back(minCode);
    Bytes data;
    std::uint32_t acc = 0;
    unsigned bits = 0;
    // LZW codes are packed from the lowest bit up and may straddle bytes. Codes 4, 0, 1 at 3 bits
    // each give 4 + (1 << 6) = 0x44 as the first byte, with the ninth bit carried over. At most 7
    // bits are left over between codes, so a 12-bit code fits the 32-bit accumulator easily.
    for (auto [code, w] : codes) {
      acc |= code << bits;
      bits += w;
      while (bits >= 8) {
        data.push_back(static_cast<std::uint8_t>(acc));
        acc >>= 8;
        bits -= 8;
      }
    }
    // Leftover bits go out in a last byte whose unused high bits are zero.
    if (bits) data.push_back(static_cast<std::uint8_t>(acc));
    // Image data travels in sub-blocks whose length is a single byte, hence the cut at 255. A
    // length of zero would mean the end of the data, and the loop never writes one.
    for (std::size_t i = 0; i < data.size(); i += 255) {
      const std::size_t n = std::min<std::size_t>(255, data.size() - i);
      b.push_back(static_cast<std::uint8_t>(n));
      b.insert(b.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
               data.begin() + static_cast<std::ptrdiff_t>(i + n));
    }
    if (terminate) {
      b.push_back(0);
      b.push_back(0x3B);
    }
    return b;
  }
};

bool Read(const Bytes& bytes, WatermarkBitmap& image) {
  return ReadGifData(image, bytes.data(), bytes.size());
}

TEST(GifReader, DecodesWhatGiflibWrites) {
  // Large and noisy enough that the table fills and the encoder clears it.
  GifSpec spec;
  spec.width = 301;
  spec.height = 97;
  // A fixed seed gives the same picture on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<Bytes> rows(97, Bytes(301));
  for (int y = 0; y < 97; ++y)
    for (int x = 0; x < 301; ++x)
      rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>((x / 5 + y) % 7 == 0 ? random() % 256 : (x * y) % 13);
  const Bytes file = WriteGif(spec, rows);

  WatermarkBitmap image;
  ASSERT_TRUE(Read(file, image));
  const BitmapInfoHeader& info = image.header->info;
  EXPECT_EQ(info.biSize, 40u);
  EXPECT_EQ(info.biWidth, 301);
  EXPECT_EQ(info.biHeight, 97);
  EXPECT_EQ(info.biBitCount, 8);
  EXPECT_EQ(info.biPlanes, 1);
  EXPECT_EQ(info.biClrUsed, 256u);
  EXPECT_EQ(info.biXPelsPerMeter, 96);
  // 301 pixels a row are padded to 304, the next multiple of 4.
  EXPECT_EQ(image.bits.size(), 304u * 97u);
  EXPECT_EQ(image.colourKey, kNoColourKey);
  for (int y = 0; y < 97; ++y)
    for (int x = 0; x < 301; ++x)
      ASSERT_EQ(PixelAt(image, x, y), rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)])
          << x << "," << y;
  // Colour table: blue, green, red, transparency; none is transparent.
  ASSERT_EQ(image.header->colours.size(), 256u);
  const PaletteEntry& c = image.header->colours[10];
  EXPECT_EQ(c.red, 10);
  EXPECT_EQ(c.green, 245);
  EXPECT_EQ(c.blue, 70);
  for (const PaletteEntry& e : image.header->colours) ASSERT_EQ(e.transparency, 0);
}

// Each file row is filled with its own number, so a pixel tells which file row landed there. The
// passes start at rows 0, 4, 2 and 1 with steps of 8, 8, 4 and 2; ten rows therefore arrive as 0
// 8, 4, 2 6, 1 3 5 7 9.
TEST(GifReader, InterlacedRowsLandInPassOrder) {
  GifSpec spec;
  spec.width = 3;
  spec.height = 10;
  spec.interlaced = true;
  std::vector<Bytes> rows;
  for (int r = 0; r < 10; ++r) rows.push_back(Bytes(3, static_cast<std::uint8_t>(r)));
  WatermarkBitmap image;
  ASSERT_TRUE(Read(WriteGif(spec, rows), image));
  const int imageRowOfFileRow[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
  for (int r = 0; r < 10; ++r)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelAt(image, x, imageRowOfFileRow[r]), r) << r;

  // Heights below a pass's start row skip that pass.
  for (int h : {1, 2, 3, 5}) {
    spec.height = h;
    std::vector<Bytes> few;
    // Indexed by height less one; the fourth list is empty because height 4 is not tried. With
    // height 3 the pass that starts at row 4 has no rows, so row 2 follows row 0 directly.
    static const int order[5][5] = {{0}, {0, 1}, {0, 2, 1}, {}, {0, 4, 2, 1, 3}};
    // Each row holds its image row plus one. The background index is 0 here, so a row that was
    // never filled cannot pass for row 0.
    for (int r = 0; r < h; ++r) few.push_back(Bytes(3, static_cast<std::uint8_t>(order[h - 1][r] + 1)));
    ASSERT_TRUE(Read(WriteGif(spec, few), image)) << h;
    for (int y = 0; y < h; ++y) EXPECT_EQ(PixelAt(image, 1, y), y + 1) << h << " row " << y;
  }
}

TEST(GifReader, TransparentIndexAndTables) {
  GifSpec spec;
  spec.colours = 8;
  spec.transparent = 5;
  const std::vector<Bytes> rows(4, Bytes(4, 5));
  WatermarkBitmap image;
  ASSERT_TRUE(Read(WriteGif(spec, rows), image));
  ASSERT_EQ(image.header->info.biClrUsed, 8u);
  // Exactly one entry may be marked: transparency is 255 for index 5 and 0, meaning opaque, for
  // the other seven.
  for (std::size_t i = 0; i < 8; ++i)
    EXPECT_EQ(image.header->colours[i].transparency, i == 5 ? 255 : 0) << i;

  // A local table replaces the global one.
  spec.localColours = 4;
  // The index has to lie inside the four-entry local table to mark anything, so it moves from 5 to
  // 1.
  spec.transparent = 1;
  ASSERT_TRUE(Read(WriteGif(spec, std::vector<Bytes>(4, Bytes(4, 1))), image));
  ASSERT_EQ(image.header->info.biClrUsed, 4u);
  EXPECT_EQ(image.header->colours[0].red, 9);
  EXPECT_EQ(image.header->colours[0].blue, 7);
  EXPECT_EQ(image.header->colours[1].transparency, 255);

  // Transparent index 5 with four colours marks nothing; without a graphic
  // control block nothing is transparent either.
  HandGif hand;
  hand.codes = {{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 3}, {1, 3}, {5, 4}};
  hand.gcePacked = 1;
  hand.gceTransparent = 5;
  ASSERT_TRUE(Read(hand.Build(), image));
  for (const PaletteEntry& e : image.header->colours) EXPECT_EQ(e.transparency, 0);
  hand.gcePacked = -1;
  ASSERT_TRUE(Read(hand.Build(), image));
  for (const PaletteEntry& e : image.header->colours) EXPECT_EQ(e.transparency, 0);
  // The flag bit decides, not the index byte.
  hand.gcePacked = 0;
  hand.gceTransparent = 2;
  ASSERT_TRUE(Read(hand.Build(), image));
  EXPECT_EQ(image.header->colours[2].transparency, 0);
  hand.gcePacked = 1;
  ASSERT_TRUE(Read(hand.Build(), image));
  EXPECT_EQ(image.header->colours[2].transparency, 255);
}

TEST(GifReader, PixelsWithoutDataKeepTheBackground) {
  // 3 x 2 image, background index 3; the data ends after two pixels.
  HandGif hand;
  // Clear, pixel 1, pixel 2, end. The end code arrives properly, so the read succeeds although
  // four of the six pixels have no data, and those show the background index 3.
  hand.codes = {{4, 3}, {1, 3}, {2, 3}, {5, 3}};
  WatermarkBitmap image;
  ASSERT_TRUE(Read(hand.Build(), image));
  EXPECT_EQ(PixelAt(image, 0, 0), 1);
  EXPECT_EQ(PixelAt(image, 1, 0), 2);
  EXPECT_EQ(PixelAt(image, 2, 0), 3);
  EXPECT_EQ(PixelAt(image, 0, 1), 3);
  EXPECT_EQ(PixelAt(image, 2, 1), 3);
}

TEST(GifReader, KwKwKAndCodeGrowth) {
  // clear, 1, then code 6 (not yet in the table: "1" + "1"), then 6 again:
  // pixels 1 1 1 1 1; the next code 7 is "11"+"1". Then the width grows to 4
  // bits once code 8 is taken.
  HandGif hand;
  hand.screenW = hand.width = 8;
  hand.screenH = hand.height = 1;
  // The first 6 is also the next free entry, so it stands for the previous string plus its own
  // first pixel, 1 1. The second 6 is an ordinary lookup and makes entry 7. The next free entry is
  // then 8, which no longer fits in 3 bits, so 2 and the end code 5 take 4 bits. Six pixels are
  // coded and the last two stay at background 3.
  hand.codes = {{4, 3}, {1, 3}, {6, 3}, {6, 3}, {2, 4}, {5, 4}};
  WatermarkBitmap image;
  ASSERT_TRUE(Read(hand.Build(), image));
  const int expect[8] = {1, 1, 1, 1, 1, 2, 3, 3};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(PixelAt(image, x, 0), expect[x]) << x;
}

TEST(GifReader, TableOverflowFailsButAClearInTimeDecodes) {
  // Literal codes only: each code after the first takes a table entry, and the
  // code width grows as the table does. 4094 entries fill the table.
  auto stream = [](bool clearWhenFull) {
    HandGif hand;
    hand.screenW = hand.width = 100;
    hand.screenH = hand.height = 50;
    hand.codes.push_back({4, 3});
    // The generator mirrors the decoder's bookkeeping: next is the entry to be filled, and the
    // width must change at the same code on both sides or the rest of the stream is misread.
    unsigned width = 3, next = 6;
    bool first = true;
    for (int i = 0; i < 4200; ++i) {
      // Entries 6 to 4095 are used up after 4091 literals, so the clear goes out just before i =
      // 4091. It is still written at the old width of 12 bits; only the codes after it return to
      // 3.
      if (!first && next == 4096 && clearWhenFull) {
        hand.codes.push_back({4, width});
        width = 3;
        next = 6;
        first = true;
      }
      hand.codes.push_back({static_cast<unsigned>(i % 4), width});
      // The first code after a clear has no predecessor to extend, so it adds no entry. Widths
      // grow as next reaches 8, 16 and so on up to 2048, and stay at 12 from there.
      if (!first) {
        ++next;
        if (next == (1u << width) && width < 12) ++width;
      }
      first = false;
    }
    hand.codes.push_back({5, width});
    return hand.Build();
  };
  WatermarkBitmap image;
  EXPECT_FALSE(Read(stream(false), image));
  ASSERT_TRUE(Read(stream(true), image));
  // The indexes sit at the start, around the point where the table is cleared, and at the last
  // literal, where a lost or repeated pixel would shift the pattern of i modulo 4.
  for (int i : {0, 1, 4093, 4094, 4095, 4199})
    EXPECT_EQ(PixelAt(image, i % 100, i / 100), i % 4) << i;
  EXPECT_EQ(PixelAt(image, 0, 42), 3);  // pixel 4200 was never written: background
}

TEST(GifReader, MalformedInputFails) {
  const HandGif good = [] {
    HandGif h;
    h.codes = {{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 3}, {1, 3}, {5, 4}};
    return h;
  }();
  WatermarkBitmap image;
  ASSERT_TRUE(Read(good.Build(), image));

  struct Case {
    const char* what;
    HandGif gif;
  };
  std::vector<Case> cases;
  // Each case is a copy of the accepted file with one thing changed, so a failure can be put down
  // to that change.
  auto with = [&](const char* what, auto change) {
    HandGif g = good;
    change(g);
    cases.push_back({what, g});
  };
  with("image wider than the screen", [](HandGif& g) { g.left = 1; });
  with("image taller than the screen", [](HandGif& g) { g.top = 1; });
  with("empty image", [](HandGif& g) { g.width = 0; });
  // After the clear and one literal the next free entry is 6. Code 6 would still be allowed there,
  // 7 is not.
  with("code beyond the table", [](HandGif& g) { g.codes = {{4, 3}, {1, 3}, {7, 3}, {5, 3}}; });
  with("first code not a byte", [](HandGif& g) { g.codes = {{4, 3}, {6, 3}, {5, 3}}; });
  with("minimum code size 0", [](HandGif& g) { g.minCode = 0; });
  with("minimum code size 12", [](HandGif& g) { g.minCode = 12; });
  with("no end before the data ends", [](HandGif& g) { g.codes = {{4, 3}, {1, 3}}; });
  with("huge image", [](HandGif& g) { g.screenW = g.width = 65535; g.screenH = g.height = 65535; });
  with("too many pixels", [](HandGif& g) { g.screenW = g.width = 5000; g.screenH = g.height = 4000; });
  // Only 40,000 pixels, far fewer than the case above, so it is the width that gets refused. The
  // screen grows along with the image in these size cases to keep the bounds check from failing
  // first.
  with("too wide", [](HandGif& g) { g.screenW = g.width = 20000; g.screenH = g.height = 2; });
  for (const Case& c : cases) {
    WatermarkBitmap out;
    EXPECT_FALSE(Read(c.gif.Build(), out)) << c.what;
    EXPECT_FALSE(out.IsLoaded()) << c.what;
  }

  Bytes bad = good.Build();
  bad[4] = '8';  // "GIF88a"
  EXPECT_FALSE(Read(bad, image));
  // The trailer before any image, and an unknown block.
  Bytes trailerOnly = {'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B};
  EXPECT_FALSE(Read(trailerOnly, image));
  // 0x99 is neither an extension, an image descriptor nor the trailer.
  trailerOnly.back() = 0x99;
  EXPECT_FALSE(Read(trailerOnly, image));

  // Every truncation either fails or, once the pixels are all decoded, gives
  // the same image as the whole file.
  GifSpec spec;
  spec.width = 40;
  spec.height = 30;
  std::vector<Bytes> rows(30, Bytes(40));
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] =
        static_cast<std::uint8_t>((x * 3 + y * y) % 256);
  const Bytes file = WriteGif(spec, rows);
  WatermarkBitmap whole;
  ASSERT_TRUE(Read(file, whole));
  // The bytes behind the last pixel code, such as the block terminator and the trailer, may be
  // missing without loss of pixels. A cut file may therefore be accepted, but never with a partial
  // picture.
  for (std::size_t n = 0; n < file.size(); ++n) {
    WatermarkBitmap part;
    if (ReadGifData(part, file.data(), n)) {
      ASSERT_EQ(part.bits, whole.bits) << n;
    } else {
      ASSERT_FALSE(part.IsLoaded()) << n;
    }
  }
}

class TempDir {
public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char name[] = "/tmp/rw-gif-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& Path() const { return path_; }

private:
  std::string path_;
};

// ASSERT_NE returns from the function it stands in, which therefore must return void. A failed
// open ends this helper and marks the test as failed, but the calling test goes on.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST(ReadImageFile, GifFromDiskAndFailuresLeaveTheRecordEmpty) {
  TempDir dir;
  GifSpec spec;
  const std::string gif = dir.Path() + "/mark.gif";
  WriteFile(gif, WriteGif(spec, std::vector<Bytes>(4, Bytes{1, 2, 3, 4})));
  WatermarkBitmap image;
  ASSERT_TRUE(ReadImageFile(image, gif));
  EXPECT_EQ(PixelAt(image, 3, 2), 4);

  const std::string junk = dir.Path() + "/junk.gif";
  // The signature is valid but the file stops after the screen width. The record still holds the
  // picture loaded before, so the checks below show that a failed read empties it.
  WriteFile(junk, Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0});
  EXPECT_FALSE(ReadImageFile(image, junk));
  EXPECT_FALSE(image.IsLoaded());
  EXPECT_EQ(image.header, nullptr);
  EXPECT_EQ(image.colourKey, kNoColourKey);

  // Loads again so that the missing file, too, meets a filled record.
  ASSERT_TRUE(ReadImageFile(image, gif));
  EXPECT_FALSE(ReadImageFile(image, dir.Path() + "/missing.gif"));
  EXPECT_FALSE(image.IsLoaded());
  EXPECT_FALSE(ReadImageFile(image, dir.Path()));  // a folder
}

}  // namespace
