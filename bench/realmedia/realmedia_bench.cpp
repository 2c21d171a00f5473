// bench_realmedia: 640 x 480 frames at 25 frames per second, constant bit rate
// 225 / 256 kbit/s, a key frame every second.
//
//   BM_Writer       the RealMedia writer: one sample a frame into the SDK's job,
//                   which encodes on its own thread; timed from Open to Close.
//   BM_Rv20Alone    FFmpeg on the same frames in this thread: the same colour
//                   conversion, the rv20 encoder with the same rate control and
//                   the rm muxer writing a file.
//   BM_Overlap      the writer while this thread does as much other work a frame
//                   as the rv20 encoder costs (a second encoder on the same frames,
//                   standing in for the renderer): with the job's own thread the
//                   two should take not much more than the slower of them alone.
//
// Each round (REELWRIGHT_BENCH_ROUNDS, 5 by default) runs the phases side by
// side in another order; the counters give
// the median frames per second of each and the ratios writer / rv20 and
// overlap / (slower of writer and rv20 alone).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/base/userinterface.h"
#include "output/movieformats.h"
#include "output/realmedia/realmediaformat.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kWidth = 640, kHeight = 480, kRate = 25, kFrames = 100;

// REELWRIGHT_BENCH_ROUNDS rounds (5 by default).
int Rounds() {
  const char* text = std::getenv("REELWRIGHT_BENCH_ROUNDS");
  const int n = text ? std::atoi(text) : 0;
  return n >= 1 && n <= 99 ? n : 5;
}
constexpr std::uint32_t kAverage = 225000, kMaximum = 256000;

// A moving picture with detail, bottom-up 24-bit rows.
std::vector<std::vector<std::uint8_t>> Frames() {
  std::vector<std::vector<std::uint8_t>> frames;
  const int stride = (kWidth * 3 + 3) / 4 * 4;
  for (int n = 0; n < kFrames; ++n) {
    std::vector<std::uint8_t> f(static_cast<std::size_t>(stride) * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        std::uint8_t* p = f.data() + static_cast<std::size_t>(y) * stride + x * 3;
        const int cx = x - kWidth / 2 - n * 3, cy = y - kHeight / 2;
        p[0] = static_cast<std::uint8_t>((cx * cx + cy * cy) >> 6);
        p[1] = static_cast<std::uint8_t>(y + n * 2);
        p[2] = static_cast<std::uint8_t>((x ^ y) + n * 5);
      }
    frames.push_back(std::move(f));
  }
  return frames;
}

const std::vector<std::vector<std::uint8_t>>& TheFrames() {
  static const auto frames = Frames();
  return frames;
}

std::string Scratch(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("rw-bench-") + name)).string();
}

// FFmpeg alone: conversion, rv20 and the rm muxer, as the SDK sets them up.
class Rv20 {
 public:
  explicit Rv20(const std::string& path) {
    const AVCodec* codec = avcodec_find_encoder_by_name("rv20");
    enc_ = avcodec_alloc_context3(codec);
    enc_->width = kWidth;
    enc_->height = kHeight;
    enc_->pix_fmt = AV_PIX_FMT_YUV420P;
    enc_->time_base = {1, kRate};
    enc_->framerate = {kRate, 1};
    enc_->gop_size = kRate;
    enc_->max_b_frames = 0;
    enc_->bit_rate = kAverage;
    enc_->rc_max_rate = kMaximum;
    enc_->rc_buffer_size = std::min<int>(kMaximum * 4, 60000 * 8);
    enc_->bit_rate_tolerance = static_cast<int>(std::max<std::int64_t>(kAverage / kRate * 8, kAverage / 2));
    avcodec_open2(enc_, codec, nullptr);
    frame_ = av_frame_alloc();
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = kWidth;
    frame_->height = kHeight;
    av_frame_get_buffer(frame_, 0);
    packet_ = av_packet_alloc();
    sws_ = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, kWidth, kHeight, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                          nullptr, nullptr, nullptr);
    if (!path.empty()) {
      avformat_alloc_output_context2(&fmt_, nullptr, "rm", path.c_str());
      st_ = avformat_new_stream(fmt_, nullptr);
      avcodec_parameters_from_context(st_->codecpar, enc_);
      st_->time_base = enc_->time_base;
      avio_open(&fmt_->pb, path.c_str(), AVIO_FLAG_WRITE);
      if (avformat_write_header(fmt_, nullptr) < 0) std::abort();
    }
  }
  ~Rv20() {
    avcodec_send_frame(enc_, nullptr);
    Drain();
    if (fmt_) {
      av_write_trailer(fmt_);
      avio_closep(&fmt_->pb);
      avformat_free_context(fmt_);
    }
    sws_freeContext(sws_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&enc_);
  }
  void Encode(const std::vector<std::uint8_t>& bits, int n) {
    const int stride = (kWidth * 3 + 3) / 4 * 4;
    av_frame_make_writable(frame_);
    const std::uint8_t* planes[1] = {bits.data() + static_cast<std::size_t>(stride) * (kHeight - 1)};
    const int strides[1] = {-stride};
    sws_scale(sws_, planes, strides, 0, kHeight, frame_->data, frame_->linesize);
    frame_->pts = n;
    avcodec_send_frame(enc_, frame_);
    Drain();
  }

 private:
  void Drain() {
    while (avcodec_receive_packet(enc_, packet_) == 0) {
      if (fmt_) {
        av_packet_rescale_ts(packet_, enc_->time_base, st_->time_base);
        packet_->stream_index = 0;
        av_write_frame(fmt_, packet_);
      }
      av_packet_unref(packet_);
    }
  }
  AVCodecContext* enc_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  AVFormatContext* fmt_ = nullptr;
  AVStream* st_ = nullptr;
};

class QuietUI final : public UserInterface {
 public:
  Answer MessageBox(const std::string& text, Icon, Buttons) override {
    std::fprintf(stderr, "bench_realmedia: %s\n", text.c_str());
    std::abort();
  }
};

double Seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The writer, with `perFrame` run on this thread after each frame is handed over.
double WriterTime(MovieFormat& format, const std::function<void(int)>& perFrame) {
  WriterParams params;
  params.FrameRate = kRate;
  params.EnableKeyframes = 1;
  params.KeyframeRate = 1;
  MovieWriterPtr writer = format.CreateWriter(params);
  const FrameFormat frameFormat(kWidth, kHeight, 24);
  const auto& frames = TheFrames();
  return Seconds([&] {
    if (!writer->Open(frameFormat, Scratch("writer.rm"), nullptr)) std::abort();
    for (int n = 0; n < kFrames; ++n) {
      const auto& f = frames[static_cast<std::size_t>(n)];
      writer->WriteFrame(f.data(), static_cast<std::uint32_t>(f.size()));
      if (perFrame) perFrame(n);
    }
    writer->Close();
  });
}

double Rv20Time(const char* file) {
  const auto& frames = TheFrames();
  return Seconds([&] {
    Rv20 rv20(file ? Scratch(file) : std::string());
    for (int n = 0; n < kFrames; ++n) rv20.Encode(frames[static_cast<std::size_t>(n)], n);
  });
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_RealMedia(benchmark::State& state) {
  QuietUI ui;
  SetAppUI(&ui);
  MovieFormatPtr format = CreateMovieFormat(FORMAT_REALMEDIA);
  if (!format || !format->HasOptions()) {
    state.SkipWithError("the RealMedia SDK is not beside the program");
    SetAppUI(nullptr);
    return;
  }
  auto& settings = static_cast<RealMediaOptions*>(format->GetAt(0))->Settings();
  settings.avgBitrate = kAverage;
  settings.maxBitrate = kMaximum;
  TheFrames();
  for (auto _ : state) {
    std::vector<double> writer, alone, overlap;
    for (int round = 0; round < Rounds(); ++round) {
      std::function<void()> phases[] = {
          [&] { writer.push_back(WriterTime(*format, nullptr)); },
          [&] { alone.push_back(Rv20Time("alone.rm")); },
          [&] {
            // The stand-in renderer: a second rv20 encoder on the same frames, without a file.
            Rv20 work((std::string()));
            const auto& frames = TheFrames();
            overlap.push_back(WriterTime(*format, [&](int n) { work.Encode(frames[static_cast<std::size_t>(n)], n); }));
          },
      };
      std::rotate(std::begin(phases), std::begin(phases) + round % 3, std::end(phases));
      for (auto& phase : phases) phase();
    }
    const double w = Median(writer), a = Median(alone), o = Median(overlap);
    state.counters["writer_fps"] = kFrames / w;
    state.counters["rv20_fps"] = kFrames / a;
    state.counters["overlap_fps"] = kFrames / o;
    state.counters["writer_vs_rv20"] = w / a;
    // Both the writer's job and the stand-in renderer cost about one rv20 encode
    // a frame: side by side they should take about the slower of the two.
    state.counters["overlap_vs_slower"] = o / std::max(w, a);
    state.SetIterationTime(w);
  }
  for (const char* f : {"writer.rm", "alone.rm"}) std::filesystem::remove(Scratch(f));
  SetAppUI(nullptr);
}
BENCHMARK(BM_RealMedia)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
