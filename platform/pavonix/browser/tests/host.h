// A small host for the control's tests: makes a control through the factory, gives it
// the engine's local loader, records its events, and pumps loader and event loop.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pavonix/browser/interfaces.h"
#include "pavonix/vrml/loader.h"

namespace pavonix::testing {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "pavonix_browser_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

template <class T> ComPtr<T> Service(IUnknown* from, InterfaceId id) {
  void* p = nullptr;
  ComPtr<IServiceProvider> sp;
  if (hr::Failed(from->QueryInterface(iid::ServiceProvider, &p)) || !p) return {};
  sp = ComPtr<IServiceProvider>::Attach(static_cast<IServiceProvider*>(p));
  p = nullptr;
  if (hr::Failed(sp->QueryService(id, id, &p)) || !p) return {};
  return ComPtr<T>::Attach(static_cast<T*>(p));
}

template <class T> ComPtr<T> Query(IUnknown* from, InterfaceId id) {
  void* p = nullptr;
  if (hr::Failed(from->QueryInterface(id, &p)) || !p) return {};
  return ComPtr<T>::Attach(static_cast<T*>(p));
}

struct EventLog final : ComObject<IControlEvents> {
  std::vector<std::string> events;
  std::function<void(bool)> onSceneChanged;
  std::function<void()> onClick;
  void OnClick() override {
    events.push_back("click");
    if (onClick) onClick();
  }
  void OnSceneChanged(bool loaded) override {
    events.push_back(loaded ? "changed(true)" : "changed(false)");
    if (onSceneChanged) onSceneChanged(loaded);
  }
  void OnSceneUnloaded() override { events.push_back("unloaded"); }
};

// Records each time question and each frame notification, in order.
struct Recorder final : ComObject<IFrameSink, ITimeSource> {
  std::vector<std::string> calls;
  std::vector<double> proposals;
  std::vector<double> answers;  // answered in turn; the last one repeats
  std::function<void()> onFrame;
  HResult GetTime(double* t) override {
    proposals.push_back(*t);
    std::size_t asked = 0;
    for (const auto& c : calls) asked += c == "time";
    if (!answers.empty()) *t = answers[std::min(asked, answers.size() - 1)];
    calls.push_back("time");
    return hr::S_OK;
  }
  HResult OnViewChange() override { return hr::E_NOTIMPL; }
  HResult OnClose() override { return hr::E_NOTIMPL; }
  HResult OnFrameRendered() override {
    calls.push_back("frame");
    if (onFrame) onFrame();
    return hr::S_OK;
  }

 private:
  void LastReleased() override {}  // lives on the test's stack
};

// Runs the event loop (and the loader's turns) until pred holds or ms pass.
inline bool PumpUntil(IResourceLoader* loader, const std::function<bool()>& pred, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    if (loader) loader->DeliverOne();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

inline void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct Pixel {
  int b = 0, g = 0, r = 0;
};

// The frame's pixel at (x, y), y counted from the top.
inline bool PixelAt(IControl* control, int x, int y, Pixel* out) {
  auto target = Service<IRenderTarget>(control, iid::RenderTarget);
  if (!target) return false;
  const std::uint8_t* bits = nullptr;
  int stride = 0, w = 0, h = 0, bpp = 0;
  if (hr::Failed(target->GetFrame(&bits, &stride, &w, &h, &bpp)) || bpp != 32) return false;
  const std::uint8_t* p = bits + static_cast<std::ptrdiff_t>(h - 1 - y) * stride + x * 4;
  *out = {p[0], p[1], p[2]};
  return true;
}

inline std::string Data(const char* name) { return std::string(REELWRIGHT_TEST_DATA) + "/" + name; }

}  // namespace pavonix::testing
