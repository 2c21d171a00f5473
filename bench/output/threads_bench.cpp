// bench_encoder_threads [--benchmark_filter=avi/]
//
// Encoding alone (no conversion, no file), codec by codec, with the threads each
// writer gave its encoder before (`before`) and the threads it gives now (`after`),
// on the same frames in the same run. Rounds alternate which side goes first;
// REELWRIGHT_BENCH_ROUNDS=N sets their number (3 by default);
// REELWRIGHT_BENCH_TRY="threads=16,slices=16" adds options to the `after` side, to try
// a set-up before a writer takes it; REELWRIGHT_BENCH_SIZE=1920x1080 encodes every case
// at that size. Counters: each side's
// frames per second (median), `speedup` (median of before time over after time per
// round), and each side's kilobytes for the whole run (slices cost a few bits).
//
// The cases mirror the encoder set-up of the writers: the AVI compressors and the
// QuickTime compression sequences give a frame back before taking the next (slice
// threads, 640 x 480), the MPEG-4 Movie, WebM and Matroska writers send and receive and
// flush at the end (frame threads where the encoder has them, 1280 x 720).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

using Options = std::vector<std::pair<const char*, const char*>>;

struct Case {
  const char* name;
  const char* encoder;
  AVPixelFormat pixels;
  int width, height, frames;
  bool oneInOneOut;                                // a packet taken after every frame, as the compressors do
  std::function<void(AVCodecContext*)> configure;  // the writer's settings apart from threads
  Options before, after;                           // the threads, as options of the context
};

int Rounds() {
  const char* env = std::getenv("REELWRIGHT_BENCH_ROUNDS");
  return std::max(1, env ? std::atoi(env) : 3);
}

// A moving picture with fine detail and a little grain, in the encoder's pixels.
std::vector<AVFrame*> MakeFrames(const Case& c) {
  std::vector<AVFrame*> frames;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(c.width) * c.height * 3);
  SwsContext* sws = sws_getContext(c.width, c.height, AV_PIX_FMT_RGB24, c.width, c.height, c.pixels,
                                   SWS_POINT, nullptr, nullptr, nullptr);
  const int count = std::min(c.frames, 30);  // the run repeats them
  for (int n = 0; n < count; ++n) {
    std::uint32_t seed = 7u + static_cast<std::uint32_t>(n);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int grain = static_cast<int>(seed >> 29);
        const int dx = x - (n * 9) % c.width, dy = y - c.height / 2;
        const bool ball = dx * dx + dy * dy < (c.height / 6) * (c.height / 6);
        std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * c.width + x) * 3;
        p[0] = static_cast<std::uint8_t>(ball ? 240 : ((x + n * 3) & 0xFF) ^ grain);
        p[1] = static_cast<std::uint8_t>(ball ? 200 : (y * 255 / c.height) ^ grain);
        p[2] = static_cast<std::uint8_t>(ball ? 30 : (x ^ y) & 0xFF);
      }
    AVFrame* f = av_frame_alloc();
    f->format = c.pixels;
    f->width = c.width;
    f->height = c.height;
    av_frame_get_buffer(f, 0);
    const std::uint8_t* src[4] = {rgb.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {c.width * 3, 0, 0, 0};
    sws_scale(sws, src, srcStride, 0, c.height, f->data, f->linesize);
    frames.push_back(f);
  }
  sws_freeContext(sws);
  return frames;
}

struct Run {
  double seconds = -1;
  std::int64_t bytes = 0;
};

Run Encode(const Case& c, const Options& threads, const std::vector<AVFrame*>& frames) {
  Run run;
  const AVCodec* codec = avcodec_find_encoder_by_name(c.encoder);
  if (!codec) return run;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = c.width;
  ctx->height = c.height;
  ctx->pix_fmt = c.pixels;
  ctx->time_base = AVRational{1, 25};
  ctx->framerate = AVRational{25, 1};
  ctx->max_b_frames = 0;
  c.configure(ctx);
  for (const auto& [key, value] : threads) av_opt_set(ctx, key, value, AV_OPT_SEARCH_CHILDREN);
  AVPacket* packet = av_packet_alloc();
  const auto start = std::chrono::steady_clock::now();
  bool ok = avcodec_open2(ctx, codec, nullptr) >= 0;
  const auto drain = [&] {
    int packets = 0;
    for (; avcodec_receive_packet(ctx, packet) >= 0; ++packets) {
      run.bytes += packet->size;
      av_packet_unref(packet);
    }
    return packets;
  };
  for (int n = 0; ok && n < c.frames; ++n) {
    AVFrame* f = frames[static_cast<std::size_t>(n) % frames.size()];
    f->pts = n;
    ok = avcodec_send_frame(ctx, f) >= 0;
    // A compressor that gets nothing back for a frame fails it.
    if (drain() == 0 && c.oneInOneOut) ok = false;
  }
  if (ok) {
    avcodec_send_frame(ctx, nullptr);
    drain();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return run;
}

void Set(AVCodecContext* ctx, const Options& options) {
  for (const auto& [key, value] : options) av_opt_set(ctx, key, value, AV_OPT_SEARCH_CHILDREN);
}

void QScale(AVCodecContext* ctx, int q) {
  ctx->flags |= AV_CODEC_FLAG_QSCALE;
  ctx->global_quality = FF_QP2LAMBDA * q;
}

const Options kSlicesPerCore = {{"thread_type", "slice"}, {"threads", "0"}};
Options Slices(const char* n) { return {{"thread_type", "slice"}, {"threads", n}}; }
Options Threads(const char* n) { return {{"threads", n}}; }

std::vector<Case> Cases() {
  const auto aviMjpeg = [](AVCodecContext* ctx) {
    QScale(ctx, 8);
    ctx->gop_size = 1;
    Set(ctx, {{"huffman", "optimal"}});
  };
  const auto aviMpeg4 = [](AVCodecContext* ctx) {
    QScale(ctx, 8);
    ctx->gop_size = 600;
    Set(ctx, {{"sc_threshold", "1000000000"}});
  };
  const auto aviX264 = [](AVCodecContext* ctx) {
    Set(ctx, {{"crf", "12.75"},
              {"preset", "medium"},
              {"tune", "zerolatency"},
              {"forced-idr", "1"},
              {"x264-params", "scenecut=0:keyint=infinite:rc-lookahead=0"}});
  };
  const auto aviFfv1 = [](AVCodecContext* ctx) {
    ctx->gop_size = 1 << 30;
    Set(ctx, {{"coder", "range_def"}, {"context", "0"}});
  };
  const auto qtMjpeg = [](AVCodecContext* ctx) {
    QScale(ctx, 8);
    ctx->flags |= AV_CODEC_FLAG_BITEXACT;
    Set(ctx, {{"huffman", "optimal"}});
  };
  const auto qtMpeg4 = [](AVCodecContext* ctx) {
    QScale(ctx, 8);
    ctx->flags |= AV_CODEC_FLAG_BITEXACT | AV_CODEC_FLAG_GLOBAL_HEADER;
    ctx->gop_size = ctx->keyint_min = 15;
  };
  const auto qtX264 = [](AVCodecContext* ctx) {
    ctx->flags |= AV_CODEC_FLAG_BITEXACT | AV_CODEC_FLAG_GLOBAL_HEADER;
    ctx->gop_size = ctx->keyint_min = 15;
    Set(ctx, {{"crf", "21"},
              {"preset", "medium"},
              {"tune", "zerolatency"},
              {"profile", "high"},
              {"forced-idr", "1"},
              {"x264-params", "scenecut=0:rc-lookahead=0:bframes=0"}});
  };
  const auto qtProres = [](AVCodecContext* ctx) {
    ctx->flags |= AV_CODEC_FLAG_BITEXACT;
    Set(ctx, {{"profile", "standard"}, {"quant_mat", "auto"}});
  };
  const auto mp4X264 = [](AVCodecContext* ctx) {
    ctx->gop_size = 50;
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    Set(ctx, {{"crf", "22"}, {"preset", "medium"}, {"forced-idr", "1"}, {"profile", "high"}});
  };
  const auto mp4Mpeg4 = [](AVCodecContext* ctx) {
    QScale(ctx, 9);
    ctx->gop_size = 50;
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  };
  const auto webmVp9 = [](AVCodecContext* ctx) {
    ctx->gop_size = 50;
    ctx->bit_rate = 0;
    Set(ctx, {{"crf", "25"}, {"cpu-used", "4"}, {"deadline", "good"}, {"row-mt", "1"}});
  };
  const auto webmAom = [](AVCodecContext* ctx) {
    ctx->gop_size = 50;
    ctx->bit_rate = 0;
    Set(ctx, {{"crf", "29"}, {"cpu-used", "6"}, {"row-mt", "1"}});
  };
  const auto mkvFfv1 = [](AVCodecContext* ctx) {
    Set(ctx, {{"level", "3"}, {"slicecrc", "1"}, {"coder", "range_def"}});
  };
  const auto with = [](Options a, const Options& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  return {
      {"avi/mjpeg", "mjpeg", AV_PIX_FMT_YUVJ420P, 640, 480, 120, true, aviMjpeg, kSlicesPerCore, Slices("8")},
      {"avi/mpeg4", "mpeg4", AV_PIX_FMT_YUV420P, 640, 480, 120, true, aviMpeg4, kSlicesPerCore, Slices("8")},
      {"avi/x264", "libx264", AV_PIX_FMT_YUV420P, 640, 480, 60, true, aviX264, kSlicesPerCore, Slices("8")},
      {"avi/ffv1", "ffv1", AV_PIX_FMT_0RGB32, 640, 480, 60, true, aviFfv1, kSlicesPerCore,
       with(Slices("16"), {{"slices", "16"}})},
      {"quicktime/jpeg", "mjpeg", AV_PIX_FMT_YUVJ420P, 640, 480, 120, true, qtMjpeg, Slices("4"),
       Slices("8")},
      {"quicktime/mp4v", "mpeg4", AV_PIX_FMT_YUV420P, 640, 480, 120, true, qtMpeg4, Slices("4"), Slices("8")},
      {"quicktime/avc1", "libx264", AV_PIX_FMT_YUV420P, 640, 480, 60, true, qtX264, Slices("4"), Slices("8")},
      {"quicktime/apcn", "prores_ks", AV_PIX_FMT_YUV422P10LE, 640, 480, 60, true, qtProres, Slices("4"),
       Slices("16")},
      {"mp4/x264", "libx264", AV_PIX_FMT_YUV420P, 1280, 720, 60, false, mp4X264, Threads("8"), Threads("16")},
      {"mp4/mpeg4", "mpeg4", AV_PIX_FMT_YUV420P, 1280, 720, 60, false, mp4Mpeg4, Threads("8"), Threads("8")},
      {"webm/vp9", "libvpx-vp9", AV_PIX_FMT_YUV420P, 1280, 720, 30, false, webmVp9, Threads("8"),
       Threads("8")},
      {"webm/av1", "libaom-av1", AV_PIX_FMT_YUV420P, 1280, 720, 20, false, webmAom, Threads("8"),
       with(Threads("8"), {{"tile-columns", "1"}})},
      {"mkv/ffv1", "ffv1", AV_PIX_FMT_BGR0, 1280, 720, 30, false, mkvFfv1,
       with(Threads("8"), {{"slices", "4"}}), with(Threads("16"), {{"slices", "16"}})},
  };
}

// The options of REELWRIGHT_BENCH_TRY, kept for the whole run.
const Options& TryOptions() {
  static std::vector<std::string> words;
  static const Options options = [] {
    Options list;
    const char* env = std::getenv("REELWRIGHT_BENCH_TRY");
    std::string text = env ? env : "";
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find(',', at), text.size());
      const std::string item = text.substr(at, end - at);
      const std::size_t eq = item.find('=');
      if (eq != std::string::npos) {
        words.push_back(item.substr(0, eq));
        words.push_back(item.substr(eq + 1));
      }
      at = end + 1;
    }
    for (std::size_t i = 0; i + 1 < words.size(); i += 2)
      list.emplace_back(words[i].c_str(), words[i + 1].c_str());
    return list;
  }();
  return options;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void Bench(benchmark::State& state, Case c) {
  if (const char* size = std::getenv("REELWRIGHT_BENCH_SIZE")) {
    int w = 0, h = 0;
    if (std::sscanf(size, "%dx%d", &w, &h) == 2 && w >= 16 && h >= 16) {
      c.width = w & ~1;
      c.height = h & ~1;
    }
  }
  const std::vector<AVFrame*> frames = MakeFrames(c);
  std::vector<double> before, after, ratio;
  Run b, a;
  Options tried = c.after;
  tried.insert(tried.end(), TryOptions().begin(), TryOptions().end());
  for (auto _ : state) {
    for (int round = 0; round < Rounds(); ++round) {
      if (round % 2 == 0) {
        b = Encode(c, c.before, frames);
        a = Encode(c, tried, frames);
      } else {
        a = Encode(c, tried, frames);
        b = Encode(c, c.before, frames);
      }
      if (b.seconds <= 0 || a.seconds <= 0) {
        state.SkipWithError("the encoder did not open or failed a frame");
        break;
      }
      before.push_back(c.frames / b.seconds);
      after.push_back(c.frames / a.seconds);
      ratio.push_back(b.seconds / a.seconds);
    }
  }
  state.counters["fps_before"] = Median(before);
  state.counters["fps_after"] = Median(after);
  state.counters["speedup"] = Median(ratio);
  state.counters["kB_before"] = static_cast<double>(b.bytes) / 1000.0;
  state.counters["kB_after"] = static_cast<double>(a.bytes) / 1000.0;
  for (AVFrame* f : frames) av_frame_free(&f);
}

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  static const std::vector<Case> cases = Cases();
  for (const Case& c : cases)
    if (avcodec_find_encoder_by_name(c.encoder))
      benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& s) { Bench(s, c); })
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
