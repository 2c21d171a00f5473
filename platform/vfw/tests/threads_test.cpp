// Encoder threads: every compressor makes the same bytes whatever CPUs the
// process may run on, and the lossless ones decode to exactly the frames given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cpuaffinity.h"
#include "bitmapformat.h"
#include "vfw/vfw.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

using namespace vfw;
using testsupport::CpusAllowed;
using testsupport::OneCpu;

namespace {

// Runs the compressors over the same moving picture and compares the results byte for byte: twice
// on all CPUs, then once with the process held to one. Compress collects format, frames and flags
// in an Encoded, and for the lossless compressors Decode turns that back into pictures laid out
// like the input. Picture depends only on the format and the frame number, so the tests redraw a
// given frame for comparison instead of keeping it. Cases decides which compressor runs at which
// depth and which decoder checks it.
constexpr int kWidth = 320, kHeight = 240, kFrames = 8;

// Moving gradients with a little noise, so motion search and rate decisions have
// work in every part of the picture.
std::vector<std::uint8_t> Picture(const Format& f, int n) {
  std::vector<std::uint8_t> bits(f.Size());
  // Seeding from the frame number makes the noise repeatable. A seed that changed between runs
  // would make the byte comparisons fail for reasons outside the encoder.
  std::uint32_t seed = 977u + static_cast<std::uint32_t>(n);
  for (int y = 0; y < f.h.biHeight; ++y)
    for (int x = 0; x < f.h.biWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // The top four bits give a value from 0 to 15, so the exclusive or below changes only the
      // low half of red and green: 0x50 with noise 15 becomes 0x5F. Blue stays free of noise.
      const int noise = static_cast<int>(seed >> 28);
      std::uint8_t* p = bits.data() + static_cast<std::size_t>(y) * f.Stride();
      const int r = ((x + n * 5) & 0xFF) ^ noise, g = ((y * 2 + n * 3) & 0xFF) ^ noise, b = (x ^ y) & 0xFF;
      f.Put(p, x, r, g, b);
    }
  return bits;
}

// The entries of frames and flags belong together by index, and both stop short of a frame that
// failed.
struct Encoded {
  std::vector<std::uint8_t> format;  // the compressed format with the decoder's configuration
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<DWORD> flags;
  LRESULT failure = ICERR_OK;
};

// Compresses kFrames frames with a key frame asked for every fourth.
Encoded Compress(FOURCC handler, const Format& in) {
  Encoded e;
  HIC hic = ICOpen(ICTYPE_VIDEO, handler, ICMODE_COMPRESS);
  if (!hic) {
    e.failure = ICERR_BADHANDLE;
    return e;
  }
  // At least 40 bytes, so a negative error result still leaves room for the header. The vector's
  // length matters later: Decode takes whatever follows the header as decoder configuration.
  e.format.resize(static_cast<std::size_t>(std::max<LRESULT>(ICCompressGetFormatSize(hic, &in.h), 40)));
  auto* out = reinterpret_cast<BITMAPINFOHEADER*>(e.format.data());
  if ((e.failure = ICCompressGetFormat(hic, &in.h, out)) == ICERR_OK &&
      (e.failure = ICCompressBegin(hic, &in.h, out)) == ICERR_OK) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(ICCompressGetSize(hic, &in.h, out)));
    for (int n = 0; n < kFrames; ++n) {
      const auto bits = Picture(in, n);
      DWORD flags = 0, ckid = 0;
      e.failure = ICCompress(hic, n % 4 == 0 ? ICCOMPRESS_KEYFRAME : 0, out, buffer.data(), &in.h,
                             bits.data(), &ckid, &flags, n, 0, 7500, nullptr, nullptr);
      if (e.failure != ICERR_OK) break;
      // Copies exactly the bytes of this frame. The buffer is reused, so anything behind them is
      // left from earlier frames and would spoil the comparison.
      e.frames.emplace_back(buffer.begin(), buffer.begin() + out->biSizeImage);
      e.flags.push_back(flags);
    }
    ICCompressEnd(hic);
  }
  ICClose(hic);
  return e;
}

// The frames decoded by libavcodec's decoder of `codec`, as bottom-up rows in the input's depth.
std::vector<std::vector<std::uint8_t>> Decode(AVCodecID codec, const Encoded& e, const Format& in) {
  std::vector<std::vector<std::uint8_t>> pictures;
  const AVCodec* decoder = avcodec_find_decoder(codec);
  if (!decoder) return pictures;
  AVCodecContext* ctx = avcodec_alloc_context3(decoder);
  const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(e.format.data());
  // No container is involved, so the decoder has to learn the size, depth and tag from the
  // compressed format's header.
  ctx->width = header->biWidth;
  ctx->height = header->biHeight;
  ctx->bits_per_coded_sample = header->biBitCount;
  ctx->codec_tag = header->biCompression;
  const std::size_t extra = e.format.size() - sizeof(BITMAPINFOHEADER);
  if (extra) {
    // libavcodec requires zeroed padding behind the configuration, hence the longer cleared
    // allocation. It has to come from av_mallocz because the context frees it along with itself.
    ctx->extradata = static_cast<std::uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(ctx->extradata, e.format.data() + sizeof(BITMAPINFOHEADER), extra);
    ctx->extradata_size = static_cast<int>(extra);
  }
  if (avcodec_open2(ctx, decoder, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return pictures;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const AVPixelFormat target = in.h.biBitCount == 24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGR0;
  for (const auto& data : e.frames) {
    av_new_packet(packet, static_cast<int>(data.size()));
    std::memcpy(packet->data, data.data(), data.size());
    // Each packet must yield its picture at once. A decoder that held one back would end the loop
    // here and leave the count short.
    if (avcodec_send_packet(ctx, packet) < 0 || avcodec_receive_frame(ctx, frame) < 0) break;
    av_packet_unref(packet);
    SwsContext* sws =
        sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                       frame->height, target, SWS_POINT, nullptr, nullptr, nullptr);
    std::vector<std::uint8_t> picture(in.Size());
    // Bottom-up: the first decoded row goes last.
    std::uint8_t* dst[4] = {picture.data() + static_cast<std::ptrdiff_t>(in.Stride()) * (in.h.biHeight - 1),
                            nullptr, nullptr, nullptr};
    const int dstStride[4] = {-in.Stride(), 0, 0, 0};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    sws_freeContext(sws);
    pictures.push_back(std::move(picture));
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return pictures;
}

struct Case {
  FOURCC handler;
  int bits;                   // the input depth
  AVCodecID losslessDecoder;  // AV_CODEC_ID_NONE: lossy
};

// Every compressor, each at a depth it takes; the lossless ones with their decoder.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {mmioFOURCC('M', 'J', 'P', 'G'), 24, AV_CODEC_ID_NONE},
      {mmioFOURCC('F', 'M', 'P', '4'), 24, AV_CODEC_ID_NONE},
      {mmioFOURCC('H', '2', '6', '4'), 24, AV_CODEC_ID_NONE},
      {mmioFOURCC('H', 'F', 'Y', 'U'), 24, AV_CODEC_ID_HUFFYUV},
      {mmioFOURCC('H', 'F', 'Y', 'U'), 32, AV_CODEC_ID_HUFFYUV},
      {mmioFOURCC('F', 'F', 'V', '1'), 24, AV_CODEC_ID_FFV1},
      {mmioFOURCC('U', 'L', 'R', 'G'), 24, AV_CODEC_ID_UTVIDEO},
      {mmioFOURCC('M', 'A', 'G', 'Y'), 24, AV_CODEC_ID_MAGICYUV},
      {mmioFOURCC('c', 'v', 'i', 'd'), 24, AV_CODEC_ID_NONE},
      {mmioFOURCC('C', 'R', 'A', 'M'), 16, AV_CODEC_ID_NONE},
      {mmioFOURCC('Z', 'M', 'B', 'V'), 24, AV_CODEC_ID_ZMBV},
      {mmioFOURCC('M', 'P', '4', '2'), 24, AV_CODEC_ID_NONE},
      {mmioFOURCC('M', 'P', '4', '3'), 24, AV_CODEC_ID_NONE},
  };
  return cases;
}

// A four-character code keeps its first character in the lowest byte, so shifting by 0, 8, 16 and
// 24 gives the letters in reading order.
std::string Name(FOURCC handler) {
  return std::string{static_cast<char>(handler), static_cast<char>(handler >> 8),
                     static_cast<char>(handler >> 16), static_cast<char>(handler >> 24)};
}

TEST(EncoderThreads, SameBytesTwiceAndOnOneCpuAsOnAll) {
  if (CpusAllowed() < 2) GTEST_SKIP() << "the process may run on one CPU only: nothing to compare";
  for (const Case& c : Cases()) {
    const Format in(kWidth, kHeight, c.bits);
    SCOPED_TRACE(Name(c.handler) + " at " + std::to_string(c.bits) + " bits");
    const Encoded all = Compress(c.handler, in);
    ASSERT_EQ(all.failure, ICERR_OK);
    ASSERT_EQ(all.frames.size(), static_cast<std::size_t>(kFrames));
    // The second run on all CPUs tells an encoder that varies from run to run apart from one that
    // depends on the number of CPUs.
    const Encoded again = Compress(c.handler, in);
    // Declared outside the block so that the result outlives the limit. Compress opens and closes
    // its own handle, so the whole session runs while the limit is held.
    Encoded one;
    {
      OneCpu limit;
      ASSERT_TRUE(limit.Active());
      one = Compress(c.handler, in);
    }
    ASSERT_EQ(one.failure, ICERR_OK);
    // (the format's image size is the last frame's)
    EXPECT_TRUE(again.format == all.format) << "the compressed format differs between two runs";
    EXPECT_TRUE(one.format == all.format) << "the compressed format differs on one CPU";
    EXPECT_EQ(one.flags, all.flags);
    ASSERT_EQ(one.frames.size(), all.frames.size());
    for (std::size_t n = 0; n < all.frames.size(); ++n) {
      // Comparing inside EXPECT_TRUE keeps whole compressed frames out of the failure message.
      EXPECT_TRUE(again.frames[n] == all.frames[n]) << "frame " << n << " differs between two runs";
      EXPECT_TRUE(one.frames[n] == all.frames[n])
          << "frame " << n << " differs on one CPU (" << one.frames[n].size() << " bytes, on all "
          << all.frames[n].size() << ")";
    }
  }
}

TEST(EncoderThreads, LosslessCompressorsDecodeToTheFramesGiven) {
  for (const Case& c : Cases()) {
    if (c.losslessDecoder == AV_CODEC_ID_NONE) continue;
    const Format in(kWidth, kHeight, c.bits);
    SCOPED_TRACE(Name(c.handler) + " at " + std::to_string(c.bits) + " bits");
    const Encoded e = Compress(c.handler, in);
    ASSERT_EQ(e.failure, ICERR_OK);
    const auto decoded = Decode(c.losslessDecoder, e, in);
    // Must stop the test on a short result, because the loop indexes decoded up to kFrames.
    ASSERT_EQ(decoded.size(), static_cast<std::size_t>(kFrames));
    for (int n = 0; n < kFrames; ++n) {
      auto given = Picture(in, n);
      // The fourth byte of a 32-bit pixel carries nothing.
      if (c.bits == 32)
        for (std::size_t i = 3; i < given.size(); i += 4) given[i] = decoded[static_cast<std::size_t>(n)][i];
      EXPECT_TRUE(given == decoded[static_cast<std::size_t>(n)]) << "frame " << n;
    }
  }
}

// Frames too small for all the slices get fewer, down to none, and still come back whole.
TEST(EncoderThreads, Ffv1TakesFramesOfEverySize) {
  // Several widths need row padding at 24 bits: 1 pixel fills 3 of 4 bytes, 17 pixels fill 51 of
  // 52.
  const std::pair<int, int> sizes[] = {{1, 1}, {2, 2}, {3, 7}, {4, 3}, {4, 4}, {5, 9}, {8, 8}, {17, 5}};
  for (const auto& [w, h] : sizes) {
    const Format in(w, h, 24);
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const Encoded e = Compress(mmioFOURCC('F', 'F', 'V', '1'), in);
    ASSERT_EQ(e.failure, ICERR_OK);
    const auto decoded = Decode(AV_CODEC_ID_FFV1, e, in);
    ASSERT_EQ(decoded.size(), static_cast<std::size_t>(kFrames));
    // The padding is compared too. Both buffers start out zeroed, so it matches as long as only
    // pixels are written.
    for (int n = 0; n < kFrames; ++n)
      EXPECT_TRUE(Picture(in, n) == decoded[static_cast<std::size_t>(n)]) << "frame " << n;
  }
}

}  // namespace
