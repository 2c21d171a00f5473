// Memory a browser control leaves behind, and the work an idle one does.
//
//   BM_NewControlPerScene   each cycle makes a control with its window, loads a scene
//                           (texture, two fonts, a script, an animation), renders
//                           frames, asks for what the program asks (viewpoints, its own
//                           Background and light, an extra pass) and lets it all go;
//   BM_OneControlReloads    the baseline beside it: one control loads the same scene
//                           as often and renders as much.
// Counters: heap in use and resident size after the warm-up cycles and per measured
// cycle (KB; the heap after malloc_trim, so what was freed does not count). A cycle
// that costs more than its baseline leaks with the control.
//
//   BM_IdleControl/case:N   a control while the event loop runs for a second: a still
//                           scene on its own clock (0), with a host time that stands
//                           still (1), an animated scene with a host time that stands
//                           still (2): frames drawn, time questions and CPU time used
//                           in that second.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "pavonix/browser/interfaces.h"
#include "pavonix/vrml/loader.h"

using namespace pavonix;

namespace {

constexpr int kWarmup = 3;
constexpr int kCycles = 12;
constexpr int kFrames = 8;

QApplication& App() {
  static int argc = 1;
  static char name[] = "bench_control";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

std::string Scene(const char* name) { return std::string(BENCH_CONTROL_DATA) + "/" + name; }

template <class T> ComPtr<T> Service(IUnknown* from, InterfaceId id) {
  void* p = nullptr;
  if (hr::Failed(from->QueryInterface(iid::ServiceProvider, &p)) || !p) return {};
  auto sp = ComPtr<IServiceProvider>::Attach(static_cast<IServiceProvider*>(p));
  p = nullptr;
  if (hr::Failed(sp->QueryService(id, id, &p)) || !p) return {};
  return ComPtr<T>::Attach(static_cast<T*>(p));
}

// Heap bytes in use (after returning free pages) and the resident size, in KB.
struct Memory {
  double heapKb = 0, rssKb = 0;
};
Memory Measure() {
  malloc_trim(0);
  Memory m;
  struct mallinfo2 mi = mallinfo2();
  m.heapKb = static_cast<double>(mi.uordblks + mi.hblkhd) / 1024.0;
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> m.rssKb;
      break;
    }
    status.ignore(4096, '\n');
  }
  return m;
}

struct Events final : ComObject<IControlEvents> {
  int changed = 0;
  bool loaded = false;
  void OnClick() override {}
  void OnSceneChanged(bool ok) override {
    ++changed;
    loaded = ok;
  }
  void OnSceneUnloaded() override {}
};

// Counts frames; answers a fixed time when asked (a host whose time stands still).
struct Host final : ComObject<IFrameSink, ITimeSource> {
  int frames = 0, asked = 0;
  double answer = 0;
  HResult GetTime(double* t) override {
    ++asked;
    if (answer == 0) answer = *t;
    *t = answer;
    return hr::S_OK;
  }
  HResult OnViewChange() override { return hr::E_NOTIMPL; }
  HResult OnClose() override { return hr::E_NOTIMPL; }
  HResult OnFrameRendered() override {
    ++frames;
    return hr::S_OK;
  }

 private:
  void LastReleased() override {}  // lives on the test's stack
};

bool PumpUntil(IResourceLoader* loader, const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    if (loader) loader->DeliverOne();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  }
  return true;
}

// A control as the program holds one: its window in a parent, the host's loader.
struct Hosted {
  ComPtr<IControl> control;
  ComPtr<IResourceLoader> loader;
  ComPtr<Events> events;
  QWidget parent;
  bool Make() {
    void* p = nullptr;
    if (hr::Failed(PavonixCreateObject(ClassId::Control, &p)) || !p) return false;
    control = ComPtr<IControl>::Attach(static_cast<IControl*>(p));
    loader = ComPtr<IResourceLoader>::Attach(CreateLocalResourceLoader());
    if (auto scene = Service<ISceneService>(control.get(), iid::SceneService)) scene->SetResourceLoader(loader.get());
    events = ComPtr<Events>::Attach(new Events);
    control->Advise(events.get());
    control->SetQuietErrors(true);
    QWidget* w = nullptr;
    if (hr::Failed(control->CreateControlWindow(&parent, &w)) || !w) return false;
    w->resize(320, 240);
    return true;
  }
  // Loads the scene through SceneUrl and renders as the program would while playing.
  bool Play(const std::string& url) {
    int before = events->changed;
    control->SetSceneUrl(url.c_str());
    if (!PumpUntil(loader.get(), [&] { return events->changed > before; }) || !events->loaded) return false;
    // Let the texture arrive, then frames.
    PumpUntil(loader.get(), [&] { return false; }, 30);
    for (int i = 0; i < kFrames; ++i) control->Refresh();
    ComPtr<IBrowser> browser;
    control->GetBrowser(browser.put());
    ComPtr<INodeList> list;
    ComPtr<INode> bound;
    browser->GetViewpoints(list.put());
    browser->GetBoundViewpoint(bound.put());
    // An antialiased frame: the host's own Background and headlight, an extra pass.
    auto scene = Service<ISceneService>(control.get(), iid::SceneService);
    auto world = Service<IWorld>(control.get(), iid::World);
    auto view = Service<IRenderView>(control.get(), iid::RenderView);
    ComPtr<INode> bg, light;
    scene->CreateNode("Background", 1, bg.put());
    scene->CreateNode("DirectionalLight", 1, light.put());
    world->RenderPass(view.get(), bg.get(), light.get());
    return true;
  }
  void Release() {
    if (control) {
      control->Unadvise(events.get());
      control->SetSceneUrl(" ");
    }
    control.reset();
    loader.reset();
    events.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

void Report(benchmark::State& state, const Memory& start, const Memory& end, int cycles) {
  state.counters["heap_start_MB"] = start.heapKb / 1024.0;
  state.counters["heap_KB_per_cycle"] = (end.heapKb - start.heapKb) / cycles;
  state.counters["rss_start_MB"] = start.rssKb / 1024.0;
  state.counters["rss_KB_per_cycle"] = (end.rssKb - start.rssKb) / cycles;
}

void BM_NewControlPerScene(benchmark::State& state) {
  App();
  const std::string url = Scene("busy.wrl");
  for (auto _ : state) {
    Memory start;
    for (int i = 0; i < kWarmup + kCycles; ++i) {
      if (i == kWarmup) start = Measure();
      Hosted h;
      if (!h.Make() || !h.Play(url)) {
        state.SkipWithError("the control could not show the scene");
        return;
      }
      QPointer<QWidget> window(h.parent.findChild<QWidget*>());
      h.Release();
      if (window) {
        state.SkipWithError("a released control is still alive");
        return;
      }
    }
    Report(state, start, Measure(), kCycles);
  }
}

void BM_OneControlReloads(benchmark::State& state) {
  App();
  const std::string url = Scene("busy.wrl");
  for (auto _ : state) {
    Hosted h;
    if (!h.Make()) {
      state.SkipWithError("no control");
      return;
    }
    Memory start;
    for (int i = 0; i < kWarmup + kCycles; ++i) {
      if (i == kWarmup) start = Measure();
      if (!h.Play(url)) {
        state.SkipWithError("the control could not show the scene");
        return;
      }
    }
    Report(state, start, Measure(), kCycles);
    h.Release();
  }
}

double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

void BM_IdleControl(benchmark::State& state) {
  App();
  // 0: a still scene on the control's own clock; 1: the same with a host time that
  // stands still; 2: an animated scene with a host time that stands still (a paused
  // recording), where nothing may be drawn either.
  bool withTime = state.range(0) != 0;
  const char* scene = state.range(0) == 2 ? "busy.wrl" : "still.wrl";
  for (auto _ : state) {
    Hosted h;
    if (!h.Make() || !h.Play(Scene(scene))) {
      state.SkipWithError("the control could not show the scene");
      return;
    }
    Host host;
    auto source = Service<IEventSource>(h.control.get(), iid::EventSource);
    source->Advise(iid::FrameSink, static_cast<IFrameSink*>(&host));
    ComPtr<IBrowser> browser;
    h.control->GetBrowser(browser.put());
    if (withTime) browser->SetTimeSource(&host);
    // The event loop waits as the program's does (it sleeps until something is due).
    auto idle = [](int ms) {
      QEventLoop loop;
      QTimer::singleShot(ms, &loop, &QEventLoop::quit);
      loop.exec();
    };
    idle(200);  // the first frames settle
    host.frames = host.asked = 0;
    double cpu = CpuMs();
    idle(1000);
    state.counters["frames_per_s"] = host.frames;
    state.counters["time_asked_per_s"] = host.asked;
    state.counters["cpu_ms_per_s"] = CpuMs() - cpu;
    browser->SetTimeSource(nullptr);
    source->Unadvise(iid::FrameSink, static_cast<IFrameSink*>(&host));
    h.Release();
  }
}

}  // namespace

BENCHMARK(BM_NewControlPerScene)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneControlReloads)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleControl)->Arg(0)->Arg(1)->Arg(2)->ArgName("case")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
