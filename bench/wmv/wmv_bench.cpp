// bench_wmv [benchmark options]
//
// WMV8 recording: 640 x 480 frames at 20 frames per second written through the
// Windows Media writer (the profile, the factory library, the runtime's input
// conversion, encoder and ASF muxer, and the closing of the file), against
// FFmpeg's wmv2 encoder alone fed the same frames with the same settings
// (conversion to YUV and encoding, no file). Rounds alternate the order; the
// counters give frames per second of both and the median ratio (ours / alone,
// 1.0 is no overhead; the aim is below 1.15).
//
// Finishing: a 60 s movie (1200 frames at 320 x 240): the time to flush and
// close it, and the time the indexer takes to give it its seek index.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/base/userinterface.h"
#include "output/movieformats.h"
#include "output/wmv/sorrelkitbinding.h"
#include "output/wmv/wmvformat.h"
#include "output/wmv/wmvui.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class QuietUI : public UserInterface {
public:
  Answer MessageBox(const std::string& text, Icon, Buttons) override {
    std::fprintf(stderr, "message: %s\n", text.c_str());
    return Answer::Ok;
  }
};

// Finishing without index, timed: the bench indexes separately.
class TimedFinish : public WindowsMediaUi {
public:
  bool ConfigureCodec(std::uint32_t&, std::uint32_t&, QWidget*) override { return false; }
  WmvFinishResult Finish(wmf::IWMWriter* writer, const std::string&) override {
    const auto start = Clock::now();
    writer->Flush();
    const wmf::HRESULT hr = writer->EndWriting();
    closing = Seconds(Clock::now() - start);
    return wmf::Succeeded(hr) ? WmvFinishResult::Unindexed : WmvFinishResult::Failed;
  }
  double closing = 0;
};

WriterParams Params() {
  WriterParams p;
  p.FrameRate = 20;
  p.EnableKeyframes = 1;
  p.KeyframeRate = 4;
  p.Quality = 7500;
  return p;
}

// Frames with motion and a little grain, bottom-up BGR.
std::vector<std::vector<std::uint8_t>> Frames(const FrameFormat& f, int count) {
  std::vector<std::vector<std::uint8_t>> frames;
  for (int n = 0; n < count; ++n) {
    std::vector<std::uint8_t> bits(f.ImageSize());
    std::uint32_t seed = 12345u + static_cast<std::uint32_t>(n);
    for (int y = 0; y < f.biHeight; ++y) {
      std::uint8_t* row = bits.data() + static_cast<std::size_t>(y) * f.RowStride();
      for (int x = 0; x < f.biWidth; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = static_cast<int>(seed >> 29);
        row[x * 3 + 0] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
        row[x * 3 + 1] = static_cast<std::uint8_t>(((y * 2 + n) & 0xFF) ^ noise);
        row[x * 3 + 2] = static_cast<std::uint8_t>(((x + n * 6) & 0xFF) ^ noise);
      }
    }
    frames.push_back(std::move(bits));
  }
  return frames;
}

// Ours: a whole recording through the writer, without the index.
double RecordThroughWriter(MovieFormat& format, const std::string& path, const FrameFormat& f,
                           const std::vector<std::vector<std::uint8_t>>& frames, int count) {
  MovieWriterPtr writer = format.CreateWriter(Params());
  const auto start = Clock::now();
  if (!writer->Open(f, path, nullptr)) return -1;
  for (int n = 0; n < count; ++n) {
    const auto& bits = frames[static_cast<std::size_t>(n) % frames.size()];
    if (!writer->WriteFrame(bits.data(), static_cast<std::uint32_t>(bits.size()))) return -1;
  }
  writer->Close();
  return Seconds(Clock::now() - start);
}

// Alone: the same encoder settings as the runtime gives the stream, the same frames.
double EncodeAlone(const FrameFormat& f, const std::vector<std::vector<std::uint8_t>>& frames, int count,
                   std::uint32_t bitRate) {
  const auto start = Clock::now();
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMV2);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  const WriterParams p = Params();
  const int fps = static_cast<int>(p.FrameRate);
  ctx->width = f.biWidth;
  ctx->height = f.biHeight;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, fps};
  ctx->framerate = AVRational{fps, 1};
  ctx->bit_rate = bitRate;
  ctx->rc_buffer_size = static_cast<int>(bitRate * 3);
  ctx->rc_max_rate = bitRate * 3 / 2;
  ctx->gop_size = static_cast<int>(p.KeyframeRate) * fps;
  ctx->max_b_frames = 0;
  ctx->qmin = 2;
  ctx->qmax = 31 - static_cast<int>(p.Quality * 100 / 10000) * 15 / 100;
  ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(ctx, codec, nullptr) < 0) return -1;
  SwsContext* sws = sws_getContext(f.biWidth, f.biHeight, AV_PIX_FMT_BGR24, f.biWidth, f.biHeight,
                                   AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = f.biWidth;
  frame->height = f.biHeight;
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  std::size_t bytes = 0;
  auto drain = [&] {
    while (avcodec_receive_packet(ctx, packet) == 0) {
      bytes += static_cast<std::size_t>(packet->size);
      av_packet_unref(packet);
    }
  };
  const int stride = static_cast<int>(f.RowStride());
  for (int n = 0; n < count; ++n) {
    const auto& bits = frames[static_cast<std::size_t>(n) % frames.size()];
    av_frame_make_writable(frame);
    const std::uint8_t* src[4] = {bits.data() + static_cast<std::size_t>(stride) * (f.biHeight - 1), nullptr,
                                  nullptr, nullptr};
    const int strides[4] = {-stride, 0, 0, 0};
    sws_scale(sws, src, strides, 0, f.biHeight, frame->data, frame->linesize);
    frame->pts = n;
    avcodec_send_frame(ctx, frame);
    drain();
  }
  avcodec_send_frame(ctx, nullptr);
  drain();
  benchmark::DoNotOptimize(bytes);
  av_packet_free(&packet);
  av_frame_free(&frame);
  sws_freeContext(sws);
  avcodec_free_context(&ctx);
  return Seconds(Clock::now() - start);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string TempFile(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

void BM_Wmv8Recording640x480(benchmark::State& state) {
  QuietUI ui;
  SetAppUI(&ui);
  TimedFinish finish;
  SetWindowsMediaUi(&finish);
  MovieFormatPtr format = CreateMovieFormat(FORMAT_WINDOWS_MEDIA);
  FormatOptions* wmv8 = format ? format->FindByName("Windows Media Video 8") : nullptr;
  if (!wmv8) {
    state.SkipWithError("Windows Media is not available");
    return;
  }
  format->SetCurrent(wmv8);
  const std::uint32_t bitRate = static_cast<WmvOptions*>(wmv8)->BitRate();
  const FrameFormat f(640, 480, 24);
  const auto frames = Frames(f, 40);
  constexpr int kFrames = 200, kRounds = 5;
  const std::string path = TempFile("bench_wmv.wmv");
  for (auto _ : state) {
    std::vector<double> ours, alone, ratios;
    for (int round = 0; round < kRounds; ++round) {
      double a = 0, b = 0;
      if (round % 2 == 0) {
        a = RecordThroughWriter(*format, path, f, frames, kFrames);
        b = EncodeAlone(f, frames, kFrames, bitRate);
      } else {
        b = EncodeAlone(f, frames, kFrames, bitRate);
        a = RecordThroughWriter(*format, path, f, frames, kFrames);
      }
      if (a <= 0 || b <= 0) {
        state.SkipWithError("a recording failed");
        break;
      }
      ours.push_back(a);
      alone.push_back(b);
      ratios.push_back(a / b);
    }
    if (ratios.empty()) break;
    state.SetIterationTime(Median(ours));
    state.counters["ours_fps"] = kFrames / Median(ours);
    state.counters["alone_fps"] = kFrames / Median(alone);
    state.counters["ratio"] = Median(ratios);
    state.counters["ratio_low"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_high"] = *std::max_element(ratios.begin(), ratios.end());
  }
  std::filesystem::remove(path);
  SetWindowsMediaUi(nullptr);
  SetAppUI(nullptr);
}

// Waits for an indexer's end.
class Done final : public wmf::IWMStatusCallback {
public:
  wmf::HRESULT QueryInterface(const wmf::IID&, void**) override { return wmf::E_NOINTERFACE; }
  wmf::ULONG AddRef() override { return ++refs; }
  wmf::ULONG Release() override { return --refs; }
  wmf::HRESULT OnStatus(wmf::WMT_STATUS status, wmf::HRESULT result, wmf::WMT_ATTR_DATATYPE, wmf::BYTE*,
                        void*) override {
    std::lock_guard lock(mutex);
    if (status == wmf::WMT_CLOSED) closed = true, error = result;
    changed.notify_all();
    return wmf::S_OK;
  }
  void Wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return closed; });
    lock.unlock();
    while (refs > 1) std::this_thread::yield();
  }
  std::atomic<wmf::ULONG> refs{1};
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  wmf::HRESULT error = wmf::S_OK;
};

void BM_Wmv8Finishing60s(benchmark::State& state) {
  QuietUI ui;
  SetAppUI(&ui);
  TimedFinish finish;
  SetWindowsMediaUi(&finish);
  MovieFormatPtr format = CreateMovieFormat(FORMAT_WINDOWS_MEDIA);
  FormatOptions* wmv8 = format ? format->FindByName("Windows Media Video 8") : nullptr;
  if (!wmv8) {
    state.SkipWithError("Windows Media is not available");
    return;
  }
  format->SetCurrent(wmv8);
  const FrameFormat f(320, 240, 24);
  const auto frames = Frames(f, 40);
  const std::string path = TempFile("bench_wmv_60s.wmv");
  for (auto _ : state) {
    if (RecordThroughWriter(*format, path, f, frames, 1200) <= 0) {
      state.SkipWithError("the recording failed");
      break;
    }
    wmf::ComPtr<wmf::IWMIndexer> indexer;
    sorrelkit::CreateIndexer(indexer.put());
    Done done;
    const std::u16string wide = WmvText(path);
    const auto start = Clock::now();
    indexer->StartIndexing(wide.c_str(), &done, nullptr);
    done.Wait();
    const double indexing = Seconds(Clock::now() - start);
    state.SetIterationTime(finish.closing + indexing);
    state.counters["closing_s"] = finish.closing;
    state.counters["indexing_s"] = indexing;
  }
  std::filesystem::remove(path);
  SetWindowsMediaUi(nullptr);
  SetAppUI(nullptr);
}

}  // namespace

BENCHMARK(BM_Wmv8Recording640x480)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wmv8Finishing60s)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
