// The desktop's costs, each beside a baseline measured in the same process:
//   start       main window made and shown until the welcome scene's first frame,
//               against the document with a headless control showing the same scene;
//   frame rate  frames the view's control draws per second while Play All runs,
//               against the same control in a bare window playing the same scene;
//   idle CPU    CPU time over wall time of the window with a still scene and nothing
//               playing, against an empty main window.
// Best of several rounds for the times; the figures and their ratios are printed.
//   bench_desktop [--rounds N] [--seconds S]
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QMainWindow>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "frame/mainframe.h"
#include "host/control/controlregistration.h"
#include "host/loader/resourceloader.h"
#include "registry/registry.h"
#include "resources.h"

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

template <typename Done>
bool Pump(Done done, double seconds) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > seconds * 1000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// The event loop as the program runs it: asleep while nothing happens.
void PumpFor(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

// Counts the paints of one widget (each is a frame the control shows).
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// The control has drawn a frame of its scene.
bool HasFrame(const CPavonix& control) {
  auto target = control.Service<pavonix::IRenderTarget>(pavonix::iid::RenderTarget);
  const std::uint8_t* bits = nullptr;
  int stride = 0, width = 0, height = 0, bpp = 0;
  return target && pavonix::hr::Succeeded(target->GetFrame(&bits, &stride, &width, &height, &bpp)) && bits;
}

// Seconds from making the window to the welcome scene's first frame.
double DesktopStart(ResourceLoader* loader) {
  QElapsedTimer t;
  t.start();
  CMainFrame frame;
  if (!frame.Create(loader)) return -1;
  frame.show();
  if (!Pump([&] { return HasFrame(frame.View()->GetControl()); }, 20)) return -1;
  return t.nsecsElapsed() / 1e9;
}

// The same with the document and a control that has no window.
double HeadlessStart() {
  QElapsedTimer t;
  t.start();
  CPavonix control;
  if (!control.CreateHeadless()) return -1;
  CReelwrightDoc doc;
  doc.AttachControl(&control);
  if (!doc.ShowWelcomeScene()) return -1;
  if (!Pump([&] { return HasFrame(control); }, 20)) return -1;
  const double s = t.nsecsElapsed() / 1e9;
  doc.AttachControl(nullptr);
  control.Destroy();
  return s;
}

std::string ReadAll(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

// Frames per second the main window's view shows during Play All.
double DesktopFrameRate(ResourceLoader* loader, const std::string& scene, double seconds) {
  CMainFrame frame;
  if (!frame.Create(loader)) return -1;
  frame.show();
  if (!frame.OpenScene(scene) ||
      !Pump([&] { return frame.Document().GetSceneKind() != CReelwrightDoc::NoScene; }, 20))
    return -1;
  frame.OnCommand(cmd_id::PlayAll);
  PaintCounter counter;
  QWidget* window = frame.View()->GetControl().Window();
  window->installEventFilter(&counter);
  PumpFor(seconds);
  window->removeEventFilter(&counter);
  frame.OnCommand(cmd_id::Stop);
  return counter.paints / seconds;
}

// The same scene in the control inside a bare window of the same size.
double BareFrameRate(const std::string& scene, QSize size, double seconds) {
  QWidget host;
  host.resize(size);
  CPavonix control;
  if (!control.Create(&host)) return -1;
  control.SetFramePacing(0);  // frames back to back, as the view has them
  control.Window()->setGeometry(QRect(QPoint(0, 0), size));
  host.show();
  const std::string bytes = ReadAll(scene);
  if (bytes.empty() || !control.LoadSceneFromBytes(bytes.data(), bytes.size())) return -1;
  PumpFor(0.5);
  PaintCounter counter;
  control.Window()->installEventFilter(&counter);
  PumpFor(seconds);
  control.Window()->removeEventFilter(&counter);
  control.Destroy();
  return counter.paints / seconds;
}

// CPU seconds per wall second of a window left alone.
template <typename Make>
double IdleCpu(Make make, double seconds) {
  auto window = make();
  if (!window) return -1;
  PumpFor(1.0);  // settle: first paints, loads
  const double cpu = CpuSeconds();
  QElapsedTimer t;
  t.start();
  PumpFor(seconds);
  return (CpuSeconds() - cpu) / (t.nsecsElapsed() / 1e9);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  double seconds = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(0.5, std::atof(argv[++i]));
  }
  // Settings of its own, so the figures do not depend on (or change) the user's.
  char pattern[] = "/tmp/rw-bench-desktop-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (folder + "/system").c_str(), 1);
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  registry::RegResetForTesting();
  if (!UseBuildTreeControl(QCoreApplication::applicationDirPath().toStdString())) {
    std::fprintf(stderr, "bench_desktop: the control is not built beside the program\n");
    return 1;
  }
  ResourceLoader* loader = ResourceLoader::Create();
  const std::string spin = std::string(REELWRIGHT_BENCH_DATA) + "/spin.wrl";
  const std::string still = std::string(REELWRIGHT_BENCH_DATA) + "/still.wrl";

  double desktop = 1e9, headless = 1e9;
  for (int r = 0; r < rounds; ++r) {
    // Taking turns keeps a slow moment of the machine from weighing on one side.
    const double d = DesktopStart(loader), h = HeadlessStart();
    if (d > 0) desktop = std::min(desktop, d);
    if (h > 0) headless = std::min(headless, h);
  }
  std::printf("start to the welcome scene's first frame (best of %d)\n", rounds);
  std::printf("  main window      %8.1f ms\n", desktop * 1e3);
  std::printf("  headless control %8.1f ms   ratio %.2f\n", headless * 1e3, desktop / headless);

  const double fps = DesktopFrameRate(loader, spin, seconds);
  const double bare = BareFrameRate(spin, QSize(600, 400), seconds);
  std::printf("frames shown per second while playing (%.1f s, 600 x 400)\n", seconds);
  std::printf("  main window, Play All %7.1f\n", fps);
  std::printf("  control, bare window  %7.1f   ratio %.2f\n", bare, bare > 0 ? fps / bare : 0.0);

  const double idle = IdleCpu(
      [&] {
        auto frame = std::make_unique<CMainFrame>();
        if (!frame->Create(loader) || !frame->OpenScene(still)) return std::unique_ptr<CMainFrame>();
        frame->show();
        Pump([&] { return frame->Document().GetSceneKind() != CReelwrightDoc::NoScene; }, 20);
        return frame;
      },
      seconds);
  const double empty = IdleCpu(
      [] {
        auto window = std::make_unique<QMainWindow>();
        window->resize(800, 600);
        window->show();
        return window;
      },
      seconds);
  std::printf("idle CPU, nothing moving (%.1f s)\n", seconds);
  std::printf("  main window, still scene %6.2f %%\n", idle * 100);
  std::printf("  empty main window        %6.2f %%\n", empty * 100);

  loader->Shutdown();
  loader->Release();
  registry::RegResetForTesting();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return desktop > 0 && headless > 0 && fps >= 0 && idle >= 0 ? 0 : 1;
}
