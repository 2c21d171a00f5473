// bench_quicktime [--benchmark_filter=jpeg]
//
// Per compressor ('jpeg' and 'avc1'): the time to record 120 frames of 640 x
// 480 through the QuickTime writer (copy into the surface, compression,
// sample appended to the movie file), and the time the same libavcodec
// encoder with the same settings takes to encode the same frames alone (the
// pixel conversion from the bottom-up frames included, nothing written).
// Rounds alternate which side goes first; the counters give each side's
// frames per second and the median ratio (ours / encoder alone) with its
// lowest and highest. The aim is a ratio of at most 1.10.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/base/userinterface.h"
#include "output/movieformats.h"
#include "output/quicktime/quicktimeformat.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kWidth = 640, kHeight = 480, kFrames = 120;
constexpr std::uint32_t kQuality = 7500;  // spatial quality 767
constexpr std::uint32_t kKeyFrames = 15;

int Rounds() {
  // Unset means 5 rounds. Text that isn't a number reads as 0 and is raised to 1, so Median always
  // gets at least one value.
  const char* env = std::getenv("REELWRIGHT_BENCH_ROUNDS");
  const int n = env ? std::atoi(env) : 5;
  return std::max(1, n);
}

// A moving picture, 24-bit bottom-up rows, the frames a recording hands over.
const std::vector<std::vector<std::uint8_t>>& Frames() {
  // Built once, on the first call, and shared by both sides, so each encodes exactly the same
  // pixels.
  static const std::vector<std::vector<std::uint8_t>> frames = [] {
    std::vector<std::vector<std::uint8_t>> list;
    const FrameFormat format(kWidth, kHeight, 24);
    for (int n = 0; n < kFrames; ++n) {
      std::vector<std::uint8_t> bits(format.ImageSize());
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          // Row y = 0 is the bottom of the picture. The three bytes are blue, green and red, which
          // EncodeAlone reads as BGR24.
          std::uint8_t* p = bits.data() + static_cast<std::size_t>(y) * format.RowStride() + x * 3;
          // A disc of radius 60 at mid-height, moving 5 pixels a frame: its centre is at x = 0 in
          // frame 0 and at 595 in frame 119, so the modulo doesn't wrap within 120 frames. The
          // blue gradient behind it shifts by one pixel a frame as well.
          const bool ball = (x - (n * 5) % kWidth) * (x - (n * 5) % kWidth) + (y - 240) * (y - 240) < 60 * 60;
          p[0] = static_cast<std::uint8_t>(ball ? 30 : (x + n) & 0xFF);
          p[1] = static_cast<std::uint8_t>(ball ? 200 : y * 255 / kHeight);
          p[2] = static_cast<std::uint8_t>(ball ? 240 : (x ^ y) & 0xFF);
        }
      list.push_back(std::move(bits));
    }
    return list;
  }();
  return frames;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Our side: the writer of the format, from Open to Close.
double RecordThroughWriter(MovieFormat& format, const std::string& entry, const std::string& path) {
  // BM_QuickTime has already checked that the entry exists, so the lookup isn't tested again here.
  format.SetCurrent(format.FindByName(entry));
  WriterParams params;
  params.FrameRate = 25;
  params.EnableKeyframes = 1;
  params.KeyframeRate = kKeyFrames;
  params.Quality = kQuality;
  MovieWriterPtr writer = format.CreateWriter(params);
  const FrameFormat frameFormat(kWidth, kHeight, 24);
  // Creating the writer stays outside the measured time; opening and closing the file are inside
  // it. A return of -1 marks a failure, which the caller tells from a real time by its sign.
  const auto start = std::chrono::steady_clock::now();
  if (!writer || !writer->Open(frameFormat, path, nullptr)) return -1;
  for (const auto& bits : Frames())
    if (!writer->WriteFrame(bits.data(), frameFormat.ImageSize())) return -1;
  writer->Close();
  return Seconds(std::chrono::steady_clock::now() - start);
}

// The baseline: the encoder alone with what the toolbox sets for it.
double EncodeAlone(const std::string& encoder) {
  const bool h264 = encoder == "libx264";
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str());
  if (!codec) return -1;
  // Setting up and freeing the encoder count towards the time, as Open and Close do on the
  // writer's side.
  const auto start = std::chrono::steady_clock::now();
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = kWidth;
  ctx->height = kHeight;
  // JPEG uses full-range YUV, hence the J format; H.264 gets the ordinary one. Any encoder name
  // other than libx264 takes the JPEG path.
  ctx->pix_fmt = h264 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUVJ420P;
  ctx->time_base = AVRational{1, 25};
  ctx->max_b_frames = 0;
  // Slice threads split a single frame, so they add no delay of whole frames as frame threading
  // would.
  ctx->thread_type = FF_THREAD_SLICE;
  ctx->thread_count = 8;
  // As the toolbox opens it: the same output on every machine.
  ctx->flags |= AV_CODEC_FLAG_BITEXACT;
  ctx->gop_size = ctx->keyint_min = kKeyFrames;
  const CodecQ spatial = QuickTimeQuality(kQuality);
  if (h264) {
    // Puts the parameter sets in the context's extradata instead of in the stream, as a movie file
    // stores them.
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(ctx->priv_data, "preset", "medium", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "profile", "high", 0);
    av_opt_set(ctx->priv_data, "x264-params", "scenecut=0:rc-lookahead=0:bframes=0", 0);
    av_opt_set_int(ctx->priv_data, "forced-idr", 1, 0);
    // Higher quality means a lower crf: spatial 767 gives 51 - 39 * 767 / 1023, about 21.8. The
    // ends are 51 at 0 and 12 at 1023.
    av_opt_set_double(ctx->priv_data, "crf", 51.0 - 39.0 * spatial / 1023.0, 0);
  } else {
    // The option belongs to the encoder's private data, so setting it through the context needs
    // the child search.
    av_opt_set(ctx, "huffman", "optimal", AV_OPT_SEARCH_CHILDREN);
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    // Maps quality to a quantiser from 31 (worst) to 1 (best). For 767 the integer division gives
    // 23521 / 1023 = 22, so the quantiser is 9, then scaled to lambda units.
    ctx->global_quality =
        FF_QP2LAMBDA * std::clamp(31 - static_cast<int>((spatial * 30 + 511) / 1023), 1, 31);
  }
  if (avcodec_open2(ctx, codec, nullptr) < 0) return -1;
  AVFrame* frame = av_frame_alloc();
  frame->format = ctx->pix_fmt;
  frame->width = kWidth;
  frame->height = kHeight;
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, kWidth, kHeight, ctx->pix_fmt,
                                   SWS_POINT, nullptr, nullptr, nullptr);
  const FrameFormat frameFormat(kWidth, kHeight, 24);
  const int stride = static_cast<int>(frameFormat.RowStride());
  std::int64_t n = 0;
  std::size_t bytes = 0;
  for (const auto& bits : Frames()) {
    // The encoder may still hold a reference to the last picture's buffer; writing into it without
    // this call could change a picture still in use.
    av_frame_make_writable(frame);
    // Starts at the last row in memory, the top of the picture, and walks back with a negative
    // stride, which turns the bottom-up frame upright without a copy.
    const std::uint8_t* planes[4] = {bits.data() + static_cast<std::size_t>(stride) * (kHeight - 1)};
    const int strides[4] = {-stride};
    sws_scale(sws, planes, strides, 0, kHeight, frame->data, frame->linesize);
    frame->pts = n;
    // Forces a key frame at 0, 15, 30 and so on, 8 in 120 frames; forced-idr makes them IDR frames
    // for H.264.
    frame->pict_type = n % kKeyFrames == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    // With a fixed quantiser the encoder takes the value from each frame, so setting it on the
    // context alone isn't enough.
    if (ctx->flags & AV_CODEC_FLAG_QSCALE) frame->quality = ctx->global_quality;
    ++n;
    if (avcodec_send_frame(ctx, frame) < 0) return -1;
    // Ends when the encoder wants another frame. With zerolatency and no B-frames, x264 returns
    // each packet straight after its frame.
    while (avcodec_receive_packet(ctx, packet) == 0) {
      bytes += static_cast<std::size_t>(packet->size);
      av_packet_unref(packet);
    }
  }
  benchmark::DoNotOptimize(bytes);
  sws_freeContext(sws);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return Seconds(std::chrono::steady_clock::now() - start);
}

// Sorts its own copy, so the caller keeps round order. An even count gives the upper middle value:
// the third of four. The list must not be empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_QuickTime(benchmark::State& state, const std::string& entry, const std::string& encoder) {
  MovieFormatPtr format = CreateMovieFormat(FORMAT_QUICKTIME);
  if (!format || !format->FindByName(entry)) {
    state.SkipWithError(("no QuickTime compressor " + entry).c_str());
    return;
  }
  const std::string path = (std::filesystem::temp_directory_path() / "bench_quicktime.mov").string();
  for (auto _ : state) {
    std::vector<double> ours, alone, ratios;
    for (int round = 0; round < Rounds(); ++round) {
      double a, b;
      if (round % 2 == 0) {
        a = RecordThroughWriter(*format, entry, path);
        b = EncodeAlone(encoder);
      } else {
        b = EncodeAlone(encoder);
        a = RecordThroughWriter(*format, entry, path);
      }
      if (a < 0 || b < 0) {
        state.SkipWithError("recording or encoding failed");
        return;
      }
      ours.push_back(a);
      alone.push_back(b);
      // The ratio is taken within a round, so the median ratio can differ from the ratio of the
      // two median times.
      ratios.push_back(a / b);
    }
    // The reported time is one whole recording of 120 frames, the median over the rounds.
    state.SetIterationTime(Median(ours));
    state.counters["fps_writer"] = kFrames / Median(ours);
    state.counters["fps_encoder"] = kFrames / Median(alone);
    state.counters["ratio"] = Median(ratios);
    state.counters["ratio_low"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_high"] = *std::max_element(ratios.begin(), ratios.end());
  }
  std::filesystem::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // One iteration is enough because BM_QuickTime repeats the rounds itself, and manual time makes
  // the library report the value given to SetIterationTime.
  benchmark::RegisterBenchmark("quicktime/jpeg", BM_QuickTime, std::string("Photo - JPEG"),
                               std::string("mjpeg"))
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("quicktime/avc1", BM_QuickTime, std::string("H.264"), std::string("libx264"))
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  // Removes the library's own flags from argv, so whatever is left is unknown and ends the program
  // before any case runs.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
