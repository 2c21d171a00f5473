// A recording host for the document's tests: a fresh registry, the real browser
// control without a window, the engine's local loader, and FFmpeg to read movies back.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cmath>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/control/controlregistration.h"
#include "host/control/framecounter.h"
#include "host/control/pavonix.h"
#include "pavonix/vrml/loader.h"
#include "registry/registry.h"
#include "app/doc/reelwrightdoc.h"
#include "host/loader/resourceloader.h"

namespace doctest {

inline QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "doc_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

inline std::string Data(const char* name) { return std::string(REELWRIGHT_TEST_DATA) + "/" + name; }

class TempFolder {
public:
  TempFolder() {
    char pattern[] = "/tmp/rw-doc-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

// Status-bar and view calls the document makes, kept for the tests to look at.
struct RecordingHost final : DocumentHost {
  CPavonix* control = nullptr;
  CReelwrightDoc* doc = nullptr;
  std::vector<unsigned> messages;
  int closes = 0;
  int watermarkRefreshes = 0;
  bool pauseChecked = false;
  int waitCursor = 0;  // on minus off
  void SetIdleMessage(unsigned id) override { messages.push_back(id); }
  void CheckToolbarButton(unsigned id, bool checked) override {
    if (id == cmd_id::Pause) pauseChecked = checked;
  }
  void RefreshWatermark() override { ++watermarkRefreshes; }
  void SetWaitCursor(bool on) override { waitCursor += on ? 1 : -1; }
  void RefreshViews() override {
    if (control && doc && control->Control())
      control->Control()->SetExtent(static_cast<int>(doc->Settings().Width), static_cast<int>(doc->Settings().Height));
  }
  void PostClose() override { ++closes; }
  std::vector<std::string> reloadQuestions;  // answered No
  bool AskReload(const std::string& text) override {
    reloadQuestions.push_back(text);
    return false;
  }
};


// The fixture world slider.wrl: in a 200 x 48 frame the box's left edge is at column
// 10.25 when the world is first shown and moves 25 columns per second (`scale` times
// that in a frame `scale` times as large); a pixel is lit when its centre is inside
// the box. The first lit column of frame n at `rate` frames per second.
inline int PredictedColumn(int frame, unsigned rate, int scale = 1) {
  const double edge = scale * (10.25 + 25.0 * frame / rate);
  return static_cast<int>(std::ceil(edge - 0.5));
}

// One document over one control, in a registry of its own.
class Recorder {
public:
  // The engine's local loader (files), or the program's own (http and the rest).
  enum class Loader { Local, Program };
  explicit Recorder(Loader kind = Loader::Local) {
    App();
    setenv("XDG_CONFIG_HOME", (folder_.path() + "/config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (folder_.path() + "/system").c_str(), 1);
    registry::RegResetForTesting();
    RegisterControl(std::string(REELWRIGHT_BIN_DIR) + "/libpavonix.so");
    std::string why;
    created_ = control_.CreateHeadless(&why);
    EXPECT_TRUE(created_) << why;
    if (kind == Loader::Program) {
      program_ = ResourceLoader::Create();
      loader_ = pavonix::ComPtr<pavonix::IResourceLoader>::Attach(program_);
    } else {
      loader_ = pavonix::ComPtr<pavonix::IResourceLoader>::Attach(pavonix::CreateLocalResourceLoader());
    }
    if (auto service = control_.Service<pavonix::ISceneService>(pavonix::iid::SceneService))
      service->SetResourceLoader(loader_.get());
    doc_ = std::make_unique<CReelwrightDoc>(&host_);
    host_.control = &control_;
    host_.doc = doc_.get();
    MovieSettings& s = doc_->Settings();
    s.Width = 200;
    s.Height = 48;
    s.Format = FORMAT_AVI;  // its first entry: uncompressed frames
    s.OutputFolder = folder_.path() + "/movies";
    doc_->AttachControl(&control_);
    control_.onSceneChanged = [this](bool ok) {
      if (ok) doc_->OnSceneLoaded(scene_);
      else failed_ = true;
    };
    control_.onSceneUnloaded = [this] { doc_->OnSceneUnloaded(); };
  }
  ~Recorder() {
    CountFrames(false);
    doc_.reset();
    control_.Destroy();
    if (program_) program_->Shutdown();
    loader_.reset();
    registry::RegResetForTesting();
  }

  CReelwrightDoc& doc() { return *doc_; }
  RecordingHost& host() { return host_; }
  CPavonix& control() { return control_; }
  pavonix::IResourceLoader* loader() { return loader_.get(); }
  const std::string& folder() const { return folder_.path(); }
  // Frames the control drew since CountFrames(true).
  long DrawnFrames() const { return counter_.frames; }
  void CountFrames(bool on) {
    auto events = control_.Service<pavonix::IEventSource>(pavonix::iid::EventSource);
    if (!events || on == counting_) return;
    if (on) events->Advise(pavonix::iid::FrameSink, static_cast<pavonix::IFrameSink*>(&counter_));
    else events->Unadvise(pavonix::iid::FrameSink, static_cast<pavonix::IFrameSink*>(&counter_));
    counting_ = on;
    counter_.frames = 0;
  }
  bool failed() const { return failed_; }

  // Runs loader turns, the idle pass and the event loop until pred holds.
  bool PumpUntil(const std::function<bool()>& pred, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
      if (t.elapsed() > ms) return false;
      loader_->DeliverOne();
      doc_->OnIdleTick();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
  }
  void PumpFor(int ms) {
    QElapsedTimer t;
    t.start();
    PumpUntil([&] { return t.elapsed() >= ms; }, ms + 1000);
  }

  // Opens the scene and waits for it and its first frame.
  bool Load(const std::string& path) {
    if (!created_) return false;
    scene_ = path;
    if (!doc_->OnOpenDocument(path)) return false;
    FrameFormat format;
    return PumpUntil([&] { return failed_ || doc_->GetSceneKind() != CReelwrightDoc::NoScene; }) && !failed_ &&
           PumpUntil([&] { return doc_->Capture().GetFrameSize(format, 24); });
  }

  // Arms Record, plays the interval and waits until it stops by itself.
  bool RecordInterval() {
    doc_->ToggleRecord();
    if (!doc_->StartPlay(false)) return false;
    return PumpUntil([&] { return !doc_->IsPlaying(); });
  }

private:
  TempFolder folder_;
  RecordingHost host_;
  FrameCounter counter_;
  bool counting_ = false;
  CPavonix control_;
  pavonix::ComPtr<pavonix::IResourceLoader> loader_;
  ResourceLoader* program_ = nullptr;
  std::unique_ptr<CReelwrightDoc> doc_;
  std::string scene_;
  bool created_ = false;
  bool failed_ = false;
};

struct Movie {
  int width = 0, height = 0, frames = 0;
  std::vector<std::vector<std::uint8_t>> gray;  // rows from the top
  std::string error;
};

// Reads every frame of a movie as 8-bit grey through FFmpeg.
inline Movie ReadMovie(const std::string& path, int width, int height) {
  Movie m;
  m.width = width;
  m.height = height;
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-i", QString::fromStdString(path), "-f", "rawvideo", "-pix_fmt", "gray",
                          "-"});
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
    m.error = ffmpeg.readAllStandardError().toStdString();
    if (m.error.empty()) m.error = "ffmpeg failed";
    return m;
  }
  const QByteArray bytes = ffmpeg.readAllStandardOutput();
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (std::size_t at = 0; at + size <= static_cast<std::size_t>(bytes.size()); at += size)
    m.gray.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
  m.frames = static_cast<int>(m.gray.size());
  return m;
}

// The first column of row y whose grey is above half (-1: none).
inline int FirstBrightColumn(const Movie& m, int frame, int y) {
  const auto& f = m.gray[static_cast<std::size_t>(frame)];
  for (int x = 0; x < m.width; ++x)
    if (f[static_cast<std::size_t>(y * m.width + x)] > 127) return x;
  return -1;
}

}  // namespace doctest
