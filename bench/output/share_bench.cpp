// bench_share [--benchmark_* flags]
//
// Frames per second writing 1280 x 720 frames to MPEG-4 Movie (H.264) and WebM (VP9)
// through our writer, set against FFmpeg's command-line tool encoding the same raw
// frames with the same settings (conversion to BT.709 4:2:0, codec options, muxer
// options), in the same run. FFmpeg's side is its own -benchmark real time, without
// the tool's start-up; ours is timed from opening the movie to closing it. Each case
// runs three rounds, each side once a round in alternating order; the counters give
// both sides' best frames per second and the ratio of our best time to FFmpeg's
// (1.00: as fast; the aim is at most 1.10).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/base/userinterface.h"
#include "output/mp4/mp4format.h"
#include "output/webm/webmformat.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kRate = 25;

WriterParams Params() {
  WriterParams p;
  p.FrameRate = kRate;
  p.EnableKeyframes = 1;
  p.KeyframeRate = 50;
  p.Quality = 7500;  // H.264 crf 22, VP9 crf 25
  return p;
}

struct Case {
  const char* name;
  bool webm;
  const char* entry;
  int frames;
  std::vector<const char*> ffmpeg;  // the same settings for FFmpeg's tool
};

const Case kCases[] = {
    {"MP4/H.264", false, "H.264", 120,
     {"-c:v", "libx264", "-preset", "medium", "-profile:v", "high", "-crf", "22", "-g", "50", "-keyint_min", "1",
      "-forced-idr", "1", "-threads", "16", "-movflags", "+faststart", "-f", "mp4"}},
    {"WebM/VP9", true, "VP9", 40,
     {"-c:v", "libvpx-vp9", "-crf", "25", "-b:v", "0", "-deadline", "good", "-cpu-used", "4", "-row-mt", "1", "-g",
      "50", "-keyint_min", "1", "-threads", "8", "-f", "webm"}},
};

class QuietUI : public UserInterface {
public:
  Answer MessageBox(const std::string& text, Icon, Buttons) override {
    std::fprintf(stderr, "message: %s\n", text.c_str());
    return Answer::Ok;
  }
};

// A moving picture with some grain, rows bottom-up as the capture gives them.
std::vector<std::uint8_t> Frame(const FrameFormat& f, int n) {
  std::vector<std::uint8_t> bits(f.ImageSize());
  std::uint32_t seed = 12345u + static_cast<std::uint32_t>(n);
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = bits.data() + static_cast<std::size_t>(y) * f.RowStride();
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 29);
      row[x * 3] = static_cast<std::uint8_t>((x ^ y) & 0xFF);
      row[x * 3 + 1] = static_cast<std::uint8_t>(((y * 2 + n) & 0xFF) ^ noise);
      row[x * 3 + 2] = static_cast<std::uint8_t>(((x + n * 6) & 0xFF) ^ noise);
    }
  }
  return bits;
}

double Ours(MovieFormat& format, const FrameFormat& f, const std::vector<std::vector<std::uint8_t>>& frames, int count,
            const std::string& path) {
  MovieWriterPtr writer = format.CreateWriter(Params());
  const auto start = std::chrono::steady_clock::now();
  if (!writer->Open(f, path, nullptr)) return -1;
  for (int n = 0; n < count; ++n)
    if (!writer->WriteFrame(frames[static_cast<std::size_t>(n) % frames.size()].data(), f.ImageSize())) return -1;
  writer->Close();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Ffmpeg(const Case& c, const std::string& raw, int count, const std::string& path) {
  QStringList args = {"-hide_banner", "-nostats", "-benchmark", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
                      QString("%1x%2").arg(kWidth).arg(kHeight), "-r", QString::number(kRate), "-i",
                      QString::fromStdString(raw), "-frames:v", QString::number(count), "-vf",
                      "vflip,scale=out_color_matrix=bt709:out_range=tv:flags=bilinear+accurate_rnd+full_chroma_inp,"
                      "format=yuv420p",
                      "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-fflags",
                      "+bitexact"};
  for (const char* o : c.ffmpeg) args << o;
  args << QString::fromStdString(path);
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", args);
  const bool finished = ffmpeg.waitForFinished(-1);
  const QString log = QString::fromUtf8(ffmpeg.readAllStandardError());
  if (!finished || ffmpeg.exitCode() != 0) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", log.toUtf8().constData());
    return -1;
  }
  const qsizetype at = log.indexOf("rtime=");
  return at < 0 ? -1 : log.mid(at + 6).section('s', 0, 0).toDouble();
}

void BM_Share(benchmark::State& state, const Case& c) {
  QuietUI ui;
  SetAppUI(&ui);
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "rw-bench-share";
  std::filesystem::create_directories(folder);
  MovieFormatPtr format(c.webm ? static_cast<MovieFormat*>(new WebmFormat("WebM"))
                               : static_cast<MovieFormat*>(new Mp4Format("MPEG-4 Movie")));
  format->Initialize();
  FormatOptions* entry = format->FindByName(c.entry);
  if (!entry) {
    state.SkipWithError("the encoder is not installed");
    return;
  }
  format->SetCurrent(entry);
  const FrameFormat f(kWidth, kHeight, 24);
  std::vector<std::vector<std::uint8_t>> frames;
  for (int n = 0; n < 24; ++n) frames.push_back(Frame(f, n));
  const std::string raw = (folder / "frames.raw").string();
  {
    std::ofstream out(raw, std::ios::binary);
    for (int n = 0; n < c.frames; ++n) {
      const auto& bits = frames[static_cast<std::size_t>(n) % frames.size()];
      out.write(reinterpret_cast<const char*>(bits.data()), static_cast<std::streamsize>(bits.size()));
    }
  }
  const std::string ours = (folder / (c.webm ? "ours.webm" : "ours.mp4")).string();
  const std::string theirs = (folder / (c.webm ? "ffmpeg.webm" : "ffmpeg.mp4")).string();
  for (auto _ : state) {
    double best = 1e30, bestFfmpeg = 1e30;
    for (int round = 0; round < 3; ++round) {
      double a, b;
      if (round % 2 == 0) {
        a = Ours(*format, f, frames, c.frames, ours);
        b = Ffmpeg(c, raw, c.frames, theirs);
      } else {
        b = Ffmpeg(c, raw, c.frames, theirs);
        a = Ours(*format, f, frames, c.frames, ours);
      }
      if (a < 0 || b < 0) {
        state.SkipWithError("a side failed");
        break;
      }
      best = std::min(best, a);
      bestFfmpeg = std::min(bestFfmpeg, b);
    }
    state.SetIterationTime(best);
    state.counters["ours_fps"] = c.frames / best;
    state.counters["ffmpeg_fps"] = c.frames / bestFfmpeg;
    state.counters["ratio"] = best / bestFfmpeg;
  }
  std::filesystem::remove_all(folder);
  SetAppUI(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  for (const Case& c : kCases)
    benchmark::RegisterBenchmark(c.name, BM_Share, c)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
