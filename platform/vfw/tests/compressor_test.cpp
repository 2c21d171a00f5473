// The compression manager: enumeration, depth queries, one frame in and one
// out with key frames where asked, decoded pixels, saved settings, aborts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "bitmapformat.h"
#include "vfw/vfw.h"

using namespace vfw;

namespace {

// Drives the installed video compressors through the compression manager's calls and checks their
// answers, flags and sizes. Picture draws the input frames, ExpectedDepths says which compressors
// must exist and what they take, and Compress runs a session from open to close and reports its
// key frames. A session asks for the output format first, begins with it, sizes its buffer, and
// then compresses one frame per call. The later tests make the same calls by hand where they need
// to change a setting or install a status procedure in between.
std::vector<std::uint8_t> Picture(const Format& f, int n) {
  std::vector<std::uint8_t> bits(f.Size());
  for (int y = 0; y < f.h.biHeight; ++y)
    for (int x = 0; x < f.h.biWidth; ++x) {
      // Stride rounds a row up to a multiple of four bytes, so the row start is computed from it
      // rather than from the width.
      std::uint8_t* p = bits.data() + static_cast<std::size_t>(y) * f.Stride();
      // Only red depends on the frame number, so consecutive frames differ by 5 levels there. At x
      // 10, y 10, frame 3 the colours are 85, 30 and 40; the mask wraps larger values into one
      // byte.
      const int r = (x * 7 + n * 5) & 0xFF, g = (y * 3) & 0xFF, b = ((x + y) * 2) & 0xFF;
      f.Put(p, x, r, g, b);
    }
  return bits;
}

// The value is a set of bits: 7 is all three depths, 6 is 24 and 32 bits, 1 is 16 bits only.
// Adding a compressor here puts it through the enumeration, query and key frame tests.
const std::map<FOURCC, DWORD>& ExpectedDepths() {
  // bit 0: 16, bit 1: 24, bit 2: 32
  static const std::map<FOURCC, DWORD> table = {
      {mmioFOURCC('M', 'J', 'P', 'G'), 7}, {mmioFOURCC('F', 'M', 'P', '4'), 7},
      {mmioFOURCC('H', '2', '6', '4'), 7}, {mmioFOURCC('H', 'F', 'Y', 'U'), 6},
      {mmioFOURCC('F', 'F', 'V', '1'), 6}, {mmioFOURCC('U', 'L', 'R', 'G'), 6},
      {mmioFOURCC('M', 'A', 'G', 'Y'), 6}, {mmioFOURCC('c', 'v', 'i', 'd'), 6},
      {mmioFOURCC('C', 'R', 'A', 'M'), 1}, {mmioFOURCC('Z', 'M', 'B', 'V'), 7},
      {mmioFOURCC('M', 'P', '4', '2'), 7}, {mmioFOURCC('M', 'P', '4', '3'), 7},
  };
  return table;
}

// Indices run from 0 without gaps, and the first one ICInfo refuses ends the list.
std::vector<ICINFO> Installed() {
  std::vector<ICINFO> list;
  ICINFO info{};
  for (DWORD i = 0; ICInfo(ICTYPE_VIDEO, i, &info); ++i) list.push_back(info);
  return list;
}

// The failure field holds the result of the last step tried, so anything but ICERR_OK means the
// session stopped there and keys covers only the frames before it.
struct Session {
  std::vector<int> keys;  // frames flagged as key frames
  LRESULT failure = ICERR_OK;
  DWORD outputTag = 0;
};

// Compresses `count` frames, asking for key frames at the multiples of `interval`
// (0: never after the first).
Session Compress(FOURCC handler, const Format& in, int count, int interval) {
  Session s;
  HIC hic = ICOpen(ICTYPE_VIDEO, handler, ICMODE_COMPRESS);
  if (!hic) {
    s.failure = ICERR_BADHANDLE;
    return s;
  }
  const LRESULT size = ICCompressGetFormatSize(hic, &in.h);
  // An error comes back as a negative number, which would turn into a huge size when cast. Taking
  // at least 40 keeps room for the plain header in that case; a larger answer leaves room for data
  // behind it.
  std::vector<std::uint8_t> outFormat(static_cast<std::size_t>(std::max<LRESULT>(size, 40)));
  auto* out = reinterpret_cast<BITMAPINFOHEADER*>(outFormat.data());
  // Each assignment inside the condition records the step's result, and a failed format query
  // keeps the compressor from being begun.
  if ((s.failure = ICCompressGetFormat(hic, &in.h, out)) == ICERR_OK &&
      (s.failure = ICCompressBegin(hic, &in.h, out)) == ICERR_OK) {
    s.outputTag = out->biCompression;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(ICCompressGetSize(hic, &in.h, out)));
    for (int n = 0; n < count; ++n) {
      const auto bits = Picture(in, n);
      // With 13 frames and an interval of 4 this picks 0, 4, 8 and 12; with 0 only the first. The
      // test for a positive interval has to come first, or the remainder would divide by zero.
      const bool key = n == 0 || (interval > 0 && n % interval == 0);
      DWORD flags = 0, ckid = 0;
      s.failure = ICCompress(hic, key ? ICCOMPRESS_KEYFRAME : 0, out, buffer.data(), &in.h,
                             bits.data(), &ckid, &flags, n, 0, 8000, nullptr, nullptr);
      if (s.failure != ICERR_OK) break;
      // The output header's image size is how the length of the compressed frame comes back, so it
      // changes with every call and must fit the buffer sized earlier.
      EXPECT_GT(out->biSizeImage, 0u);
      EXPECT_LE(out->biSizeImage, buffer.size());
      if (flags & AVIIF_KEYFRAME) s.keys.push_back(n);
    }
    // Reached after a failed frame as well, since the loop only breaks; a session that was begun
    // is thus ended before the handle is closed.
    ICCompressEnd(hic);
  }
  ICClose(hic);
  return s;
}

TEST(Compressors, EveryRequiredCompressorIsInstalledWithItsNames) {
  const auto installed = Installed();
  std::map<FOURCC, int> seen;
  for (const ICINFO& info : installed) {
    seen[info.fccHandler]++;
    EXPECT_EQ(info.fccType, ICTYPE_VIDEO);
    EXPECT_GT(std::strlen(info.szName), 0u);
    EXPECT_GT(std::strlen(info.szDescription), 0u);
    EXPECT_LT(std::strlen(info.szName), sizeof info.szName);
  }
  // Looking up a missing handler creates a count of 0, so an absent compressor and one listed
  // twice both fail here.
  for (const auto& [handler, depths] : ExpectedDepths()) EXPECT_EQ(seen[handler], 1) << handler;
  ICINFO past{};
  // Indices start at 0, so the number of entries is itself the first index past the end.
  EXPECT_FALSE(ICInfo(ICTYPE_VIDEO, static_cast<DWORD>(installed.size()), &past));
  EXPECT_FALSE(ICInfo(mmioFOURCC('a', 'u', 'd', 'c'), 0, &past));
  EXPECT_EQ(ICOpen(ICTYPE_VIDEO, mmioFOURCC('n', 'o', 'n', 'e'), ICMODE_QUERY), nullptr);
}

TEST(Compressors, QueryAcceptsTheDepthsAndSizesEachCompressorTakes) {
  for (const auto& [handler, depths] : ExpectedDepths()) {
    HIC hic = ICOpen(ICTYPE_VIDEO, handler, ICMODE_QUERY);
    ASSERT_TRUE(hic) << handler;
    DWORD mask = 0;
    // Each accepted depth sets its bit, and the sum must match the table exactly: taking a depth
    // too many fails just like taking one too few.
    for (const auto& [bit, bits] : {std::pair{1u, 16}, {2u, 24}, {4u, 32}}) {
      const Format f(400, 300, bits);
      if (ICCompressQuery(hic, &f.h, nullptr) == ICERR_OK) mask |= bit;
    }
    EXPECT_EQ(mask, depths) << handler;
    // Cinepak works on blocks of 4 by 4 pixels and refuses other sizes.
    if (handler == mmioFOURCC('c', 'v', 'i', 'd')) {
      // Both 402 and 302 leave 2 when divided by 4, while 400 and 300 divide evenly.
      const Format odd(402, 302, 24);
      EXPECT_EQ(ICCompressQuery(hic, &odd.h, nullptr), ICERR_BADFORMAT);
    }
    // Five-five-five masks are not the program's 16-bit frames.
    Format f555(400, 300, 16);
    // Only red and green need changing, since blue is 0x001F in both layouts. For compressors that
    // take 16 bits, these masks alone separate the refused frame from the accepted one.
    f555.masks[0] = 0x7C00;
    f555.masks[1] = 0x03E0;
    EXPECT_EQ(ICCompressQuery(hic, &f555.h, nullptr), ICERR_BADFORMAT) << handler;
    ICClose(hic);
  }
}

// Key frames exactly where asked (intra-only compressors: every frame).
TEST(Compressors, KeyFramesComeWhereAskedAndFramesComeOutOneForOne) {
  const std::map<FOURCC, bool> intraOnly = {
      {mmioFOURCC('M', 'J', 'P', 'G'), true}, {mmioFOURCC('H', 'F', 'Y', 'U'), true},
      {mmioFOURCC('U', 'L', 'R', 'G'), true}, {mmioFOURCC('M', 'A', 'G', 'Y'), true}};
  for (const auto& [handler, depths] : ExpectedDepths()) {
    // Bit 1 of the table stands for 24 bits; a compressor without it gets 16-bit frames instead.
    const int bits = depths & 2 ? 24 : 16;
    const Format in(64, 48, bits);
    for (int interval : {4, 0}) {
      SCOPED_TRACE(::testing::Message() << "handler " << std::hex << handler << " interval " << interval);
      const Session s = Compress(handler, in, 13, interval);
      ASSERT_EQ(s.failure, ICERR_OK);
      std::vector<int> expected;
      for (int n = 0; n < 13; ++n)
        if (intraOnly.count(handler) || n == 0 || (interval > 0 && n % interval == 0)) expected.push_back(n);
      if (handler == mmioFOURCC('c', 'v', 'i', 'd')) {
        // This libavcodec's Cinepak also makes intra frames of its own accord
        // (flagged as such); every asked-for key frame must be among them.
        for (int n : expected) EXPECT_NE(std::find(s.keys.begin(), s.keys.end(), n), s.keys.end()) << n;
      } else {
        EXPECT_EQ(s.keys, expected);
      }
    }
  }
}

TEST(Compressors, BeginRefusesFramesTheEncoderCannotTake) {
  // x264 works on pairs of rows and columns.
  HIC hic = ICOpen(ICTYPE_VIDEO, mmioFOURCC('H', '2', '6', '4'), ICMODE_COMPRESS);
  ASSERT_TRUE(hic);
  const Format odd(65, 47, 24);
  // The size query is skipped here, so a generous fixed buffer stands in. Begin is tried even
  // though the format query failed, because it must refuse the odd size by itself.
  std::vector<std::uint8_t> out(4096);
  EXPECT_NE(ICCompressGetFormat(hic, &odd.h, reinterpret_cast<BITMAPINFOHEADER*>(out.data())), ICERR_OK);
  EXPECT_NE(ICCompressBegin(hic, &odd.h, reinterpret_cast<BITMAPINFOHEADER*>(out.data())), ICERR_OK);
  ICClose(hic);
  // A compressor opened only for queries does not compress.
  HIC query = ICOpen(ICTYPE_VIDEO, mmioFOURCC('F', 'M', 'P', '4'), ICMODE_QUERY);
  const Format ok(64, 48, 24);
  EXPECT_EQ(ICCompressBegin(query, &ok.h, reinterpret_cast<BITMAPINFOHEADER*>(out.data())), ICERR_UNSUPPORTED);
  ICClose(query);
}

TEST(Compressors, QualityAndConfigureAnswersFollowTheEncoder) {
  struct Case {
    FOURCC handler;
    bool quality;
    bool settings;
  };
  const Case cases[] = {
      {mmioFOURCC('M', 'J', 'P', 'G'), true, true}, {mmioFOURCC('H', '2', '6', '4'), true, true},
      {mmioFOURCC('H', 'F', 'Y', 'U'), false, true}, {mmioFOURCC('C', 'R', 'A', 'M'), false, false},
      {mmioFOURCC('c', 'v', 'i', 'd'), true, true},
  };
  for (const Case& c : cases) {
    HIC hic = ICOpen(ICTYPE_VIDEO, c.handler, ICMODE_QUERY);
    ASSERT_TRUE(hic);
    // A starting value above 10000 makes the range check below fail if the call reports success
    // without storing a quality.
    DWORD q = 12345;
    // The message and the default quality call are two ways to ask, and they must agree on whether
    // the compressor has a quality at all.
    EXPECT_EQ(ICSendMessage(hic, ICM_GETQUALITY, reinterpret_cast<DWORD_PTR>(&q), 0) != ICERR_UNSUPPORTED, c.quality);
    EXPECT_EQ(ICGetDefaultQuality(hic, &q) == ICERR_OK, c.quality);
    if (c.quality) {
      EXPECT_LE(q, 10000u);
    }
    EXPECT_EQ(ICQueryConfigure(hic), c.settings) << c.handler;
    // Without a dialog installed, configuring is refused rather than faked.
    ICSetConfigureDialog(nullptr);
    EXPECT_EQ(ICConfigure(hic, nullptr), ICERR_UNSUPPORTED);
    ICClose(hic);
  }
}

TEST(Compressors, SavedStateRoundTripsAndBadStateIsHarmless) {
  HIC hic = ICOpen(ICTYPE_VIDEO, mmioFOURCC('c', 'v', 'i', 'd'), ICMODE_COMPRESS);
  ASSERT_TRUE(hic);
  const LRESULT size = ICGetStateSize(hic);
  ASSERT_GT(size, 0);
  ASSERT_TRUE(ICSetSettingValue(hic, "strips", 40));  // clamped to 32
  int v = 0;
  ASSERT_TRUE(ICGetSettingValue(hic, "strips", &v));
  EXPECT_EQ(v, 32);
  EXPECT_FALSE(ICSetSettingValue(hic, "nonsense", 1));
  // The size stays the same whatever the values, so a saved block always fits.
  EXPECT_EQ(ICGetStateSize(hic), size);
  std::vector<char> state(static_cast<std::size_t>(size));
  EXPECT_EQ(ICGetState(hic, state.data(), static_cast<DWORD>(state.size())), size);
  // A buffer one byte short must be refused rather than filled with a cut-off block.
  EXPECT_EQ(ICGetState(hic, state.data(), static_cast<DWORD>(size - 1)), ICERR_BADSIZE);

  HIC other = ICOpen(ICTYPE_VIDEO, mmioFOURCC('c', 'v', 'i', 'd'), ICMODE_COMPRESS);
  // A second instance takes over the block, so the 32 read back can only have come from the saved
  // state.
  ICSetState(other, state.data(), static_cast<DWORD>(state.size()));
  ASSERT_TRUE(ICGetSettingValue(other, "strips", &v));
  EXPECT_EQ(v, 32);

  // Garbage from a damaged registry: unknown keys and bad numbers are skipped,
  // out-of-range values clamped, missing ones back at their defaults.
  const std::string garbage = "strips=-7\nbogus=3\niterations=abc\n\x01\x02=\n=5";
  ICSetState(other, garbage.data(), static_cast<DWORD>(garbage.size()));
  ASSERT_TRUE(ICGetSettingValue(other, "strips", &v));
  EXPECT_EQ(v, 1);
  ASSERT_TRUE(ICGetSettingValue(other, "iterations", &v));
  EXPECT_EQ(v, 2);
  ICClose(other);
  ICClose(hic);
}

TEST(Compressors, SettingsReachTheEncoder) {
  // Ut Video without prediction makes larger frames than with it.
  std::map<int, std::size_t> sizes;
  for (int pred : {0, 2}) {
    HIC hic = ICOpen(ICTYPE_VIDEO, mmioFOURCC('U', 'L', 'R', 'G'), ICMODE_COMPRESS);
    // The setting goes in before the format query and Begin. Both rounds compress the same
    // picture, so a difference in size can only come from it.
    ASSERT_TRUE(ICSetSettingValue(hic, "pred", pred));
    const Format in(64, 48, 24);
    std::vector<std::uint8_t> fmt(static_cast<std::size_t>(ICCompressGetFormatSize(hic, &in.h)));
    auto* out = reinterpret_cast<BITMAPINFOHEADER*>(fmt.data());
    ASSERT_EQ(ICCompressGetFormat(hic, &in.h, out), ICERR_OK);
    ASSERT_EQ(ICCompressBegin(hic, &in.h, out), ICERR_OK);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(ICCompressGetSize(hic, &in.h, out)));
    const auto bits = Picture(in, 0);
    DWORD flags = 0;
    ASSERT_EQ(ICCompress(hic, ICCOMPRESS_KEYFRAME, out, buffer.data(), &in.h, bits.data(), nullptr,
                         &flags, 0, 0, 0, nullptr, nullptr), ICERR_OK);
    sizes[pred] = out->biSizeImage;
    ICClose(hic);
  }
  EXPECT_GT(sizes[0], sizes[2]);
}

// The parameter carries the address of the caller's counter. A nonzero answer to a status message
// asks for the abort; other messages get 0 and are not counted.
LONG AbortAlways(DWORD_PTR param, UINT message, LONG) {
  if (message == ICSTATUS_STATUS) ++*reinterpret_cast<int*>(param);
  return message == ICSTATUS_STATUS ? 1 : 0;
}

TEST(Compressors, StatusProcedureCanAbortAFrame) {
  HIC hic = ICOpen(ICTYPE_VIDEO, mmioFOURCC('F', 'M', 'P', '4'), ICMODE_COMPRESS);
  const Format in(64, 48, 24);
  std::vector<std::uint8_t> fmt(static_cast<std::size_t>(ICCompressGetFormatSize(hic, &in.h)));
  auto* out = reinterpret_cast<BITMAPINFOHEADER*>(fmt.data());
  ASSERT_EQ(ICCompressGetFormat(hic, &in.h, out), ICERR_OK);
  ASSERT_EQ(ICCompressBegin(hic, &in.h, out), ICERR_OK);
  int calls = 0;
  ICSETSTATUSPROC status{0, reinterpret_cast<DWORD_PTR>(&calls), &AbortAlways};
  ICSendMessage(hic, ICM_SET_STATUS_PROC, reinterpret_cast<DWORD_PTR>(&status), sizeof status);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(ICCompressGetSize(hic, &in.h, out)));
  const auto bits = Picture(in, 0);
  DWORD flags = 0;
  EXPECT_EQ(ICCompress(hic, ICCOMPRESS_KEYFRAME, out, buffer.data(), &in.h, bits.data(), nullptr,
                       &flags, 0, 0, 8000, nullptr, nullptr), ICERR_ABORT);
  EXPECT_GE(calls, 1);
  // With the procedure removed the next frame goes through.
  ICSETSTATUSPROC none{};
  ICSendMessage(hic, ICM_SET_STATUS_PROC, reinterpret_cast<DWORD_PTR>(&none), sizeof none);
  // The session continues without another Begin: after an abort, the same frame must compress
  // normally and still be flagged as a key frame.
  EXPECT_EQ(ICCompress(hic, ICCOMPRESS_KEYFRAME, out, buffer.data(), &in.h, bits.data(), nullptr,
                       &flags, 0, 0, 8000, nullptr, nullptr), ICERR_OK);
  EXPECT_TRUE(flags & AVIIF_KEYFRAME);
  ICClose(hic);
}

}  // namespace
