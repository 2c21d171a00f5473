// bench_avi [frames] [folder] [compressor]
//
// For each AVI compressor: the time to record `frames` 640 x 480 frames
// through the AVI writer, and the time FFmpeg's command-line tool takes to
// encode the same raw frames with the same encoder settings into an AVI file
// (its own -benchmark time, without the tool's start-up). Each side is timed
// from opening the output to closing it, best of three runs. The overhead
// column is how much slower our layer is.
#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/base/userinterface.h"
#include "output/avi/aviformat.h"
#include "output/movieformats.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

WriterParams BenchParams() {
  WriterParams p;
  p.FrameRate = 20;
  p.EnableKeyframes = 1;
  p.KeyframeRate = 15;
  p.Quality = 7500;  // quantiser 8, x264 crf 12.75
  return p;
}

// The FFmpeg command-line options that match what the compression manager
// sets for each compressor at BenchParams and default settings.
const std::map<std::string, std::vector<std::string>>& BaselineOptions() {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"None", {"-c:v", "rawvideo"}},
      {"Motion JPEG",
       {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "8", "-qmin", "1", "-huffman", "optimal", "-threads", "8"}},
      {"MPEG-4 Part 2",
       {"-c:v", "mpeg4", "-q:v", "8", "-qmin", "1", "-g", "15", "-bf", "0", "-sc_threshold", "1000000000", "-threads",
        "8"}},
      {"H.264 (x264)", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "12.75", "-preset", "medium", "-tune",
                        "zerolatency", "-x264-params", "scenecut=0:keyint=15:rc-lookahead=0", "-bf", "0", "-threads", "8"}},
      {"HuffYUV", {"-c:v", "huffyuv", "-pix_fmt", "rgb24", "-pred", "left"}},
      {"FFV1",
       {"-c:v", "ffv1", "-pix_fmt", "bgr0", "-g", "15", "-coder", "range_def", "-context", "0", "-slices", "16",
        "-threads", "16"}},
      {"Ut Video", {"-c:v", "utvideo", "-pix_fmt", "gbrp", "-pred", "left"}},
      {"MagicYUV", {"-c:v", "magicyuv", "-pix_fmt", "gbrp", "-pred", "left"}},
      {"Cinepak", {"-c:v", "cinepak", "-q:v", "8", "-qmin", "1", "-g", "15", "-keyint_min", "15", "-max_strips", "3",
                   "-max_extra_cb_iterations", "2"}},
      {"Microsoft Video 1", {"-c:v", "msvideo1", "-pix_fmt", "rgb555le", "-g", "15", "-keyint_min", "15"}},
      {"Zip Motion Blocks Video", {"-c:v", "zmbv", "-pix_fmt", "bgr0", "-g", "15", "-keyint_min", "15",
                                   "-compression_level", "6"}},
      {"Microsoft MPEG-4 v2", {"-c:v", "msmpeg4v2", "-q:v", "8", "-qmin", "1", "-g", "15", "-bf", "0"}},
      {"Microsoft MPEG-4 v3", {"-c:v", "msmpeg4", "-q:v", "8", "-qmin", "1", "-g", "15", "-bf", "0"}},
  };
  return table;
}

class QuietUI : public UserInterface {
public:
  Answer MessageBox(const std::string& text, Icon, Buttons) override {
    std::fprintf(stderr, "message: %s\n", text.c_str());
    return Answer::Ok;
  }
};

std::vector<std::uint8_t> Frame(const FrameFormat& f, int n) {
  std::vector<std::uint8_t> bits(f.ImageSize());
  const std::uint32_t stride = f.RowStride();
  const int bpp = f.biBitCount / 8;
  std::uint32_t seed = 12345u + static_cast<std::uint32_t>(n);
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = bits.data() + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 29);  // a little grain
      const int r = ((x + n * 6) & 0xFF) ^ noise, g = ((y * 2 + n) & 0xFF) ^ noise, b = ((x ^ y) & 0xFF);
      if (bpp == 2) {
        const int v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
        row[x * 2] = static_cast<std::uint8_t>(v);
        row[x * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
      } else {
        row[x * bpp] = static_cast<std::uint8_t>(b);
        row[x * bpp + 1] = static_cast<std::uint8_t>(g);
        row[x * bpp + 2] = static_cast<std::uint8_t>(r);
        if (bpp == 4) row[x * bpp + 3] = 0;
      }
    }
  }
  return bits;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double RecordOurs(MovieFormat& avi, const FrameFormat& format, const std::vector<std::vector<std::uint8_t>>& frames,
                  int count, const std::string& path) {
  MovieWriterPtr writer = avi.CreateWriter(BenchParams());
  const auto start = std::chrono::steady_clock::now();
  if (!writer->Open(format, path, nullptr)) return -1;
  for (int n = 0; n < count; ++n)
    if (!writer->WriteFrame(frames[static_cast<std::size_t>(n) % frames.size()].data(), format.ImageSize()))
      return -1;
  writer->Close();
  return Seconds(std::chrono::steady_clock::now() - start);
}

// FFmpeg's own measure of its transcoding (its -benchmark real time), so the
// tool's start-up is left out as our side leaves out ours.
double RecordFfmpeg(const std::vector<std::string>& options, const FrameFormat& format, const std::string& raw,
                    int count, const std::string& path) {
  QStringList args = {"-hide_banner", "-nostats", "-benchmark", "-y", "-f", "rawvideo", "-pix_fmt",
                      format.biBitCount == 16 ? "rgb565le" : format.biBitCount == 24 ? "bgr24" : "bgr0",
                      "-s", QString("%1x%2").arg(kWidth).arg(kHeight), "-r", "20", "-i", QString::fromStdString(raw),
                      "-frames:v", QString::number(count), "-vf", "vflip", "-threads", "1", "-thread_type", "slice"};
  for (const auto& o : options) args << QString::fromStdString(o);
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
  if (at < 0) return -1;
  return log.mid(at + 6).section('s', 0, 0).toDouble();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 150;
  const std::filesystem::path folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path() / "rw-bench-avi";
  std::filesystem::create_directories(folder);
  QuietUI ui;
  SetAppUI(&ui);
  MovieFormatPtr avi = CreateMovieFormat(FORMAT_AVI);

  std::printf("AVI writing, %d x %d, up to %d frames, key frame every 15, quality 7500\n", kWidth, kHeight, count);
  std::printf("%-26s %5s %6s %10s %10s %9s\n", "compressor", "depth", "frames", "ours fps", "ffmpeg fps", "overhead");
  for (std::size_t i = 0; i < avi->GetCount(); ++i) {
    FormatOptions* entry = avi->GetAt(static_cast<std::ptrdiff_t>(i));
    const auto options = BaselineOptions().find(entry->GetName());
    if (options == BaselineOptions().end()) continue;
    if (argc > 3 && entry->GetName() != argv[3]) continue;
    avi->SetCurrent(entry);
    const FrameFormat format(kWidth, kHeight, ChooseFrameDepth(entry->GetCapabilities(), 0));
    std::vector<std::vector<std::uint8_t>> frames;
    for (int n = 0; n < 30; ++n) frames.push_back(Frame(format, n));
    const std::string raw = (folder / "frames.raw").string();
    {
      std::ofstream out(raw, std::ios::binary);
      for (int n = 0; n < count; ++n) {
        const auto& f = frames[static_cast<std::size_t>(n) % frames.size()];
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
      }
    }
    const std::string ours = (folder / "ours.avi").string(), theirs = (folder / "ffmpeg.avi").string();
    // Warm both up once; size the run so a slow encoder takes a few seconds,
    // not minutes.
    RecordOurs(*avi, format, frames, 1, ours);
    RecordFfmpeg(options->second, format, raw, 1, theirs);
    const double perFrame = RecordOurs(*avi, format, frames, 4, ours) / 4;
    const int frameCount = std::clamp(static_cast<int>(2.0 / perFrame), 10, count);
    double oursTime = 1e30, ffTime = 1e30;
    for (int run = 0; run < 3; ++run) {
      oursTime = std::min(oursTime, RecordOurs(*avi, format, frames, frameCount, ours));
      ffTime = std::min(ffTime, RecordFfmpeg(options->second, format, raw, frameCount, theirs));
    }
    const double oursFps = frameCount / oursTime, ffFps = frameCount / ffTime;
    std::printf("%-26s %5u %6d %10.1f %10.1f %8.1f%%\n", entry->GetName().c_str(), format.biBitCount, frameCount, oursFps, ffFps,
                (ffFps / oursFps - 1.0) * 100.0);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(folder);
  SetAppUI(nullptr);
  return 0;
}
