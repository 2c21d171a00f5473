// Recording at 640 x 480 (the welcome scene and two public scenes) and at 1920 x
// 1080 (the welcome scene), to a PNG sequence and to AVI with Motion JPEG, MPEG-4,
// H.264 and no compression, plain and with 10 antialiasing passes. Each case
// measures, in the same run and on the same scene:
//   render   the engine alone: advance the world to frame n's time, draw it as the
//            movie draws it (antialiased: the frame pass and the 10 passes, all in
//            the accumulate mode, as the recording has the control draw them) and
//            read the frame back at the writer's depth;
//   encode   the writer alone, fed with the frames the render phase produced;
//   record   the whole recording through the document and the browser control;
//   serial   the same recording with the writer finishing every frame inside its
//            PutFrame (SetWorkerThreads(0): no writer thread, no pool), as all
//            writers did before they were offered threads: the baseline of the
//            writers' threads.
// The four phases run side by side in rounds (5 unless REELWRIGHT_BENCH_ROUNDS
// says otherwise), each round in another order. Every round gives a ratio
// record / (render + encode), record / max(render, encode) and serial / record of
// its own, so that load elsewhere on the machine (other builds, the renderer's
// threads competing for the cores) lands on both sides of it; the counters give
// the median ratio and its lowest and highest, the frames per second of each phase from its median time, the peak resident
// memory each phase adds (the high-water mark is reset before each phase), the
// process's resident peak during the last recording and the load average when
// the case ended. A summary of the ratios follows the table. With --isolated each
// case runs in a process of its own, free of what earlier cases left behind.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/control/controlregistration.h"
#include "host/control/framecounter.h"
#include "output/imageseq/imagesequenceformat.h"
#include "output/movieformats.h"
#include "host/control/pavonix.h"
#include "pavonix/render/context.h"
#include "pavonix/render/rendertarget.h"
#include "pavonix/render/worldrenderer.h"
#include "pavonix/script/ecmascript.h"
#include "pavonix/vrml/loader.h"
#include "registry/registry.h"
#include "app/doc/reelwrightdoc.h"
#include "resources.h"
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include "pavonix/vrml/world.h"
#pragma GCC diagnostic pop

namespace {

// The movie sizes: 640 x 480 for every case, 1920 x 1080 for the welcome scene.
struct Size {
  const char* suffix;  // added to the scene's part of the case name
  int width, height;
};
const Size kSizes[] = {{"", 640, 480}, {"@1080", 1920, 1080}};
constexpr unsigned kRate = 25;
constexpr unsigned kPasses = 10;
constexpr int kDefaultRounds = 5;

int Rounds() {
  const char* text = std::getenv("REELWRIGHT_BENCH_ROUNDS");
  const int n = text ? std::atoi(text) : 0;
  return n >= 1 && n <= 99 ? n : kDefaultRounds;
}

struct Scene {
  const char* name;
  const char* path;  // below the shared folder; null: the welcome scene
};
const Scene kScenes[] = {
    {"welcome", nullptr},
    {"warbird", "scenes/openvrml/models/warbird.wrl"},
    {"orbit3", "scenes/openvrml/models/orbit3.wrl"},
};

struct Output {
  const char* name;
  FormatIndex format;
  const char* entry;  // the format's entry by name; null: the PNG image type
  int frames;           // plain
  int antialiasFrames;  // with the passes
  const char* extension = ".avi";  // of the movie encoded alone
};
const Output kOutputs[] = {
    {"png", FORMAT_IMAGE_SEQUENCE, nullptr, 30, 10, ""},
    {"mjpeg", FORMAT_AVI, "Motion JPEG", 40, 12},
    {"mpeg4", FORMAT_AVI, "MPEG-4 Part 2", 40, 12},
    {"h264", FORMAT_AVI, "H.264 (x264)", 40, 12},
    {"uncompressed", FORMAT_AVI, "None", 40, 12},
    {"realmedia", FORMAT_REALMEDIA, "RealVideo G2 with SVT", 40, 12, ".rm"},
    // The other movie writers on the writer thread.
    {"mp4-h264", FORMAT_MP4, "H.264", 40, 12, ".mp4"},
    {"mov-jpeg", FORMAT_QUICKTIME, "Photo - JPEG", 40, 12, ".mov"},
    {"wmv8", FORMAT_WINDOWS_MEDIA, "Windows Media Video 8", 40, 12, ".wmv"},
};

// The shared folder of public scenes: REELWRIGHT_SHARED_DIR when set, else the one
// beside the source tree. Cases of scenes that are not there are skipped.
std::string SceneFile(const Scene& scene) {
  if (!scene.path) return std::string();
  const char* shared = std::getenv("REELWRIGHT_SHARED_DIR");
  return std::string(shared && *shared ? shared : REELWRIGHT_SHARED_DIR) + "/" + scene.path;
}

// --- memory --------------------------------------------------------------------------------------

long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  return -1;
}

// Peak resident memory a phase adds over what was resident when it began.
class PeakMeter {
public:
  PeakMeter() {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the high-water mark
    start_ = StatusKb("VmRSS");
  }
  // A phase that frees more than it takes adds nothing.
  double AddedMb() const { return static_cast<double>(std::max(0L, StatusKb("VmHWM") - start_)) / 1024.0; }

private:
  long start_ = 0;
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The CPU seconds (user and system, every thread) this process has used so far.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The one-minute load average, the machine's business besides ours.
double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

// The summary lines of the cases run, printed after the table; with --isolated the
// cases' processes add theirs to the file the parent names.
std::vector<std::string>& SummaryLines() {
  static std::vector<std::string> lines;
  return lines;
}
constexpr const char* kSummaryFileVariable = "REELWRIGHT_BENCH_SUMMARY_FILE";

void AddSummary(const std::string& line) {
  if (const char* file = std::getenv(kSummaryFileVariable)) std::ofstream(file, std::ios::app) << line << "\n";
  else SummaryLines().push_back(line);
}

void PrintSummary(const std::vector<std::string>& lines, int rounds) {
  if (lines.empty()) return;
  std::printf("\nratio = record / (render + encode), median of %d rounds [lowest, highest]; vs max = record /"
              " max(render, encode);\nserial = the recording with the writer's worker threads off; speedup ="
              " serial / record; load = 1-minute load average;\ncores = cores busy while recording (the process's CPU"
              " time / wall time), ser cores the same for the serial recording\n",
              rounds);
  std::printf("%-32s %8s %18s %8s %9s %9s %9s %9s %7s %6s %6s %6s %6s\n", "case", "ratio", "spread", "vs max",
              "rec fps", "rend fps", "enc fps", "ser fps", "speedup", "drawn", "load", "cores", "ser c");
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

class TempFolder {
public:
  TempFolder() {
    char pattern[] = "/tmp/rw-bench-record-XXXXXX";
    if (const char* made = mkdtemp(pattern)) path_ = made;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

private:
  std::string path_;
};


// --- the document over the control, without a window ---------------------------------------------

struct BenchHost final : DocumentHost {
  CPavonix* control = nullptr;
  CReelwrightDoc* doc = nullptr;
  void RefreshViews() override {
    if (control && doc && control->Control())
      control->Control()->SetExtent(static_cast<int>(doc->Settings().Width), static_cast<int>(doc->Settings().Height));
  }
};

class Recorder {
public:
  Recorder(const std::string& folder, const std::function<void(MovieSettings&)>& configure) {
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (folder + "/system").c_str(), 1);
    registry::RegResetForTesting();
    RegisterControl(REELWRIGHT_PAVONIX_LIBRARY);
    created_ = control_.CreateHeadless(&error_);
    if (!created_) return;
    control_.SetQuietErrors(true);
    loader_ = pavonix::ComPtr<pavonix::IResourceLoader>::Attach(pavonix::CreateLocalResourceLoader());
    if (auto service = control_.Service<pavonix::ISceneService>(pavonix::iid::SceneService))
      service->SetResourceLoader(loader_.get());
    doc_ = std::make_unique<CReelwrightDoc>(&host_);
    host_.control = &control_;
    host_.doc = doc_.get();
    configure(doc_->Settings());
    doc_->AttachControl(&control_);
    control_.onSceneChanged = [this](bool ok) {
      if (ok) doc_->OnSceneLoaded(scene_);
      else failed_ = true;
    };
    control_.onSceneUnloaded = [this] { doc_->OnSceneUnloaded(); };
    events_ = control_.Service<pavonix::IEventSource>(pavonix::iid::EventSource);
    if (events_) events_->Advise(pavonix::iid::FrameSink, static_cast<pavonix::IFrameSink*>(&counter_));
  }
  ~Recorder() {
    if (events_) events_->Unadvise(pavonix::iid::FrameSink, static_cast<pavonix::IFrameSink*>(&counter_));
    events_.reset();
    doc_.reset();
    control_.Destroy();
    loader_.reset();
    registry::RegResetForTesting();
  }
  CReelwrightDoc& doc() { return *doc_; }
  const std::string& error() const { return error_; }
  long ControlFrames() const { return counter_.frames; }

  bool PumpUntil(const std::function<bool()>& pred, int ms = 120000) {
    QElapsedTimer t;
    t.start();
    // The condition is asked after each step, so that what the control draws after a
    // recording stopped is not counted as part of it.
    while (!pred()) {
      if (t.elapsed() > ms) return false;
      loader_->DeliverOne();
      doc_->OnIdleTick();
      if (pred()) break;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }

  bool Load(const std::string& scene) {
    if (!created_) return false;
    scene_ = scene;
    if (!doc_->OnOpenDocument(scene)) return false;
    FrameFormat format;
    return PumpUntil([&] { return failed_ || doc_->GetSceneKind() != CReelwrightDoc::NoScene; }) && !failed_ &&
           PumpUntil([&] { return doc_->Capture().GetFrameSize(format, 24); });
  }

private:
  BenchHost host_;
  FrameCounter counter_;
  CPavonix control_;
  pavonix::ComPtr<pavonix::IResourceLoader> loader_;
  pavonix::ComPtr<pavonix::IEventSource> events_;
  std::unique_ptr<CReelwrightDoc> doc_;
  std::string scene_, error_;
  bool created_ = false, failed_ = false;
};

bool SelectEntry(MovieFormat& format, const Output& output) {
  FormatOptions* entry = nullptr;
  if (output.entry) {
    entry = format.FindByName(output.entry);
  } else {
    for (std::size_t i = 0; i < format.GetCount(); ++i) {
      auto* e = dynamic_cast<ImageSequenceOptions*>(format.GetAt(static_cast<std::ptrdiff_t>(i)));
      if (e && e->GetType() == ImageSequenceOptions::Type::Png) entry = e;
    }
  }
  if (!entry) return false;
  format.SetCurrent(entry);
  return true;
}

// --- the phases ------------------------------------------------------------------------------------

// The engine alone: the scene loaded as the control would (local files, scripts),
// then frame n drawn at start + n / rate and read back at the writer's depth.
class RenderAlone {
public:
  bool Load(const Scene& scene, const Size& size, std::string* error) {
    height_ = size.height;
    context_ = pavonix::GlContext::Create(error);
    if (!context_ || !target_.Resize(size.width, size.height, error) || !renderer_.Init(error)) return false;
    loader_ = pavonix::ComPtr<pavonix::IResourceLoader>::Attach(pavonix::CreateLocalResourceLoader());
    world_.setResourceLoader(loader_.get());
    world_.setScriptEngine(&scripts_);
    bool loaded = false;
    if (scene.path) {
      const std::string file = SceneFile(scene);
      std::ifstream in(file, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      loaded = world_.loadText(std::move(bytes), "file://" + file);
    } else {
      auto welcome = FindAppResource("VRML", IDR_WELCOME_SCENE);
      loaded = world_.loadBuffer(welcome.data(), welcome.size(), "built-in:welcome");
    }
    if (!loaded) {
      *error = "the scene does not load";
      return false;
    }
    // Textures and inlines arrive before the timing, as they do before recording.
    world_.advanceTo(0);
    for (int turn = 0; turn < 1000; ++turn) {
      pavonix::DeliverAll(loader_.get());
      renderer_.Render(world_, target_);
      if (renderer_.PendingResources() == 0) break;
    }
    return true;
  }

  // Draws frames.size() frames from `start` on, each copied (outside the timing) into
  // the store the caller made resident beforehand; the seconds taken, -1 on failure.
  double Run(double start, unsigned depth, bool antialias, std::vector<std::vector<std::uint8_t>>& frames) {
    context_->MakeCurrent();
    pavonix::RenderOptions accumulate;
    accumulate.accumulate = true;
    int stride = 0;
    std::chrono::steady_clock::duration total{};
    for (std::size_t n = 0; n < frames.size(); ++n) {
      const auto begin = std::chrono::steady_clock::now();
      world_.advanceTo(start + static_cast<double>(n) / kRate);
      // Antialiased, the movie's frame is the control's frame pass (drawn in the
      // accumulate mode, which the recording keeps on) averaged with the passes.
      if (antialias)
        for (unsigned pass = 0; pass < 1 + kPasses; ++pass) renderer_.Render(world_, target_, accumulate);
      else
        renderer_.Render(world_, target_);
      const std::uint8_t* bits = target_.Bits(static_cast<int>(depth), &stride);
      total += std::chrono::steady_clock::now() - begin;
      if (!bits) return -1;
      std::memcpy(frames[n].data(), bits, std::min(frames[n].size(), static_cast<std::size_t>(stride) * height_));
    }
    return Seconds(total);
  }

private:
  int height_ = 0;
  std::unique_ptr<pavonix::GlContext> context_;
  pavonix::RenderTarget target_;
  pavonix::WorldRenderer renderer_;
  pavonix::ComPtr<pavonix::IResourceLoader> loader_;
  pavonix::EcmaScriptEngine scripts_;
  pavonix::World world_;
};

// The writer alone, on frames rendered beforehand, with the worker threads the
// recording offers it and handed over as the recording hands them (PutFrame: into
// the writer thread's queue for the movie writers).
double EncodeAlone(MovieFormat& format, const WriterParams& params, const FrameFormat& frameFormat,
                   const std::vector<std::vector<std::uint8_t>>& frames, const std::string& path) {
  MovieWriterPtr writer = format.CreateWriter(params);
  if (!writer) return -1;
  writer->SetWorkerThreads(std::thread::hardware_concurrency());
  const auto start = std::chrono::steady_clock::now();
  if (!writer->Open(frameFormat, path, nullptr)) return -1;
  for (const auto& f : frames)
    if (!writer->PutFrame(f.data(), static_cast<std::uint32_t>(f.size()))) return -1;
  writer->Close();
  return Seconds(std::chrono::steady_clock::now() - start);
}

std::string CaseName(const Scene& scene, const Size& size, const Output& output, bool antialias) {
  return std::string("BM_Record/") + scene.name + size.suffix + "/" + output.name + (antialias ? "/aa10" : "/plain");
}

void BM_Record(benchmark::State& state, const Scene& scene, const Size& size, const Output& output,
               bool antialias) {
  if (scene.path && !std::filesystem::exists(SceneFile(scene))) {
    state.SkipWithError("skipped: the shared scenes are absent");
    AddSummary(CaseName(scene, size, output, antialias).substr(std::strlen("BM_Record/")) + "  skipped: no shared scenes");
    return;
  }
  TempFolder folder;
  const int count = antialias ? output.antialiasFrames : output.frames;
  for (auto _ : state) {
    const std::string movies = folder.path() + "/movies";
    std::filesystem::create_directories(movies);
    Recorder r(folder.path(), [&](MovieSettings& s) {
      s.Width = static_cast<std::uint32_t>(size.width);
      s.Height = static_cast<std::uint32_t>(size.height);
      s.FrameRate = kRate;
      s.Format = output.format;
      s.SeriesUnit = 0;
      s.SeriesLength = static_cast<std::uint32_t>(count);
      s.Antialiasing = antialias ? 1 : 0;
      s.AntialiasingSequence = kPasses;
      s.SynchroStart = 0;
      s.OpenWhenFinished = 0;
      s.OutputFolder = movies;
      s.UpdateSeriesFrames();
    });
    if (!r.Load(scene.path ? SceneFile(scene) : std::string("built-in:welcome"))) {
      state.SkipWithError(("the scene does not load: " + r.error()).c_str());
      return;
    }
    CReelwrightDoc& doc = r.doc();
    MovieFormat* format = doc.GetFormat(output.format, false);
    if (!format || !SelectEntry(*format, output)) {
      state.SkipWithError("the output is not available");
      return;
    }
    doc.RecreateWriter();
    if (!doc.GetWriter()) {
      state.SkipWithError("no writer");
      return;
    }
    const unsigned depth = ChooseFrameDepth(format->GetCurrent()->GetCapabilities(), 0);
    const FrameFormat frameFormat(size.width, size.height, depth);
    WriterParams params = doc.GetWriter()->GetParams();

    RenderAlone engine;
    std::string error;
    if (!engine.Load(scene, size, &error)) {
      state.SkipWithError(("rendering alone failed: " + error).c_str());
      return;
    }
    // The frame store is resident before any meter starts.
    std::vector<std::vector<std::uint8_t>> frames(static_cast<std::size_t>(count),
                                                  std::vector<std::uint8_t>(frameFormat.ImageSize(), 1));
    // One render first, unmeasured, so that the encoder never gets the store's
    // placeholder frames (they would compress unlike the scene's).
    if (engine.Run(0.5, depth, antialias, frames) < 0) {
      state.SkipWithError("rendering alone gave no frame at the writer's depth");
      return;
    }
    const int rounds = Rounds();
    std::vector<double> renderTimes, encodeTimes, recordTimes, serialTimes, ratios, maxRatios, speedups;
    // Cores busy during each recording: the process's CPU time over the wall time.
    std::vector<double> recordCores, serialCores;
    double renderPeak = 0, encodePeak = 0, recordPeak = 0, drawnPerFrame = 0;
    // One recording through the document; its seconds, or -1 (with the reason given
    // to the benchmark) when it failed.
    auto record = [&](unsigned threads, bool measure) -> double {
      doc.GetWriter()->SetWorkerThreads(threads);
      PeakMeter meter;
      const long drawnBefore = r.ControlFrames();
      const double cpuBefore = CpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      doc.ToggleRecord();
      if (!doc.StartPlay(false) || !r.PumpUntil([&] { return !doc.IsPlaying(); })) {
        state.SkipWithError("the recording did not finish");
        return -1;
      }
      const double seconds = Seconds(std::chrono::steady_clock::now() - start);
      (threads ? recordCores : serialCores).push_back((CpuSeconds() - cpuBefore) / seconds);
      if (measure) {
        recordPeak = std::max(recordPeak, meter.AddedMb());
        drawnPerFrame = std::max(drawnPerFrame, static_cast<double>(r.ControlFrames() - drawnBefore) / count);
      }
      if (doc.RecordingFailed() || doc.GetWriter()->GetFrameCount() != static_cast<std::uint32_t>(count)) {
        const std::string why = "the recording wrote " + std::to_string(doc.GetWriter()->GetFrameCount()) +
                                " of " + std::to_string(count) + " frames" +
                                (doc.RecordingFailed() ? " and failed" : "");
        state.SkipWithError(why.c_str());
        return -1;
      }
      return seconds;
    };
    for (int round = 0; round < rounds; ++round) {
      double renderTime = 0, encodeTime = 0, recordTime = 0, serialTime = 0;
      // Each round runs the phases in another order, so that none always follows
      // the same one (and inherits its caches, or a burst of load it ran into).
      for (int step = 0; step < 4; ++step) {
        const int phase = (round + step) % 4;
        if (phase == 0) {
          PeakMeter meter;
          renderTime = engine.Run(1.0 + round, depth, antialias, frames);
          renderPeak = std::max(renderPeak, meter.AddedMb());
          if (renderTime < 0) {
            state.SkipWithError("rendering alone gave no frame at the writer's depth");
            return;
          }
        } else if (phase == 1) {
          PeakMeter meter;
          encodeTime = EncodeAlone(*format, params, frameFormat, frames,
                                   folder.path() + "/alone" + output.extension);
          encodePeak = std::max(encodePeak, meter.AddedMb());
          if (encodeTime < 0) {
            state.SkipWithError("encoding alone failed");
            return;
          }
        } else if (phase == 2) {
          if ((recordTime = record(std::thread::hardware_concurrency(), true)) < 0) return;
        } else {
          if ((serialTime = record(0, false)) < 0) return;
        }
      }
      renderTimes.push_back(renderTime);
      encodeTimes.push_back(encodeTime);
      recordTimes.push_back(recordTime);
      serialTimes.push_back(serialTime);
      ratios.push_back(recordTime / (renderTime + encodeTime));
      maxRatios.push_back(recordTime / std::max(renderTime, encodeTime));
      speedups.push_back(serialTime / recordTime);
    }
    if (doc.GetWriter()->GetFrameFormat().biBitCount != frameFormat.biBitCount)
      state.SetLabel("recorded at another depth than encoded alone");
    const double recordTime = Median(recordTimes), renderTime = Median(renderTimes),
                 encodeTime = Median(encodeTimes), overhead = Median(ratios), overMax = Median(maxRatios),
                 serialTime = Median(serialTimes), speedup = Median(speedups);
    const double lowest = *std::min_element(ratios.begin(), ratios.end());
    const double highest = *std::max_element(ratios.begin(), ratios.end());
    const double load = LoadAverage();
    state.SetIterationTime(recordTime);

    state.counters["frames"] = count;
    state.counters["record_fps"] = count / recordTime;
    state.counters["render_fps"] = count / renderTime;
    state.counters["encode_fps"] = count / encodeTime;
    state.counters["serial_fps"] = count / serialTime;
    state.counters["over_max"] = overMax;
    state.counters["speedup"] = speedup;
    // Frames the control drew (and told the document of) per frame written, in the
    // round with the most.
    state.counters["drawn_per_frame"] = drawnPerFrame;
    state.counters["overhead"] = overhead;
    state.counters["overhead_lo"] = lowest;
    state.counters["overhead_hi"] = highest;
    state.counters["record_MB"] = recordPeak;
    state.counters["render_MB"] = renderPeak;
    state.counters["encode_MB"] = encodePeak;
    // The whole process's resident peak during the last recording.
    state.counters["record_rss_MB"] = static_cast<double>(StatusKb("VmHWM")) / 1024.0;
    state.counters["load"] = load;
    const double cores = Median(recordCores), coresSerial = Median(serialCores);
    state.counters["cores"] = cores;
    state.counters["serial_cores"] = coresSerial;

    char line[360];
    std::snprintf(line, sizeof line,
                  "%-32s %8.3f    [%6.3f, %6.3f] %8.3f %9.1f %9.1f %9.1f %9.1f %7.2f %6.2f %6.1f %6.1f %6.1f",
                  CaseName(scene, size, output, antialias).substr(std::strlen("BM_Record/")).c_str(),
                  overhead, lowest, highest, overMax, count / recordTime, count / renderTime, count / encodeTime,
                  count / serialTime, speedup, drawnPerFrame, load, cores, coresSerial);
    AddSummary(line);
  }
}

// Every case: each scene at 640 x 480, the welcome scene also at 1920 x 1080.
template <typename F>
void ForEachCase(F&& f) {
  for (const Scene& scene : kScenes)
    for (const Size& size : kSizes) {
      if (size.width != 640 && scene.path) continue;
      for (const Output& output : kOutputs)
        for (bool antialias : {false, true}) f(scene, size, output, antialias);
    }
}

// No case inherits what an earlier one left resident (drivers, caches, the heap).
// --isolated [TEXT]: every case (or every case whose name holds TEXT) in a process of
// its own; the summary of all of them follows at the end.
int RunIsolated(const char* self, const std::string& only) {
  TempFolder folder;
  const std::string summary = folder.path() + "/summary";
  setenv(kSummaryFileVariable, summary.c_str(), 1);
  int failures = 0;
  ForEachCase([&](const Scene& scene, const Size& size, const Output& output, bool antialias) {
        const std::string name = CaseName(scene, size, output, antialias);
        if (name.find(only) == std::string::npos) return;
        std::fflush(stdout);
        const std::string filter = "--benchmark_filter=^" + name + "/";
        const pid_t child = fork();
        if (child == 0) {
          execl(self, self, filter.c_str(), "--benchmark_counters_tabular=true", static_cast<char*>(nullptr));
          _exit(127);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
          ++failures;
  });
  std::vector<std::string> lines;
  std::ifstream in(summary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  PrintSummary(lines, Rounds());
  return failures ? 1 : 0;
}

void RegisterCases() {
  ForEachCase([](const Scene& scene, const Size& size, const Output& output, bool antialias) {
    const std::string name = CaseName(scene, size, output, antialias);
    benchmark::RegisterBenchmark(name.c_str(), [&scene, &size, &output, antialias](benchmark::State& state) {
      BM_Record(state, scene, size, output, antialias);
    })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && argc <= 3 && std::strcmp(argv[1], "--isolated") == 0)
    return RunIsolated("/proc/self/exe", argc == 3 ? argv[2] : "");
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QCoreApplication app(argc, argv);
  RegisterCases();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary(SummaryLines(), Rounds());
  return 0;
}
