#include "scheduler.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "pavonix/vrml/world.h"

namespace pavonix::browser {

namespace {
// Milliseconds between time-source polls while the host's time stands still: short
// right after a frame, growing while nothing changes.
constexpr int kPollMinMs = 5;
constexpr int kPollMaxMs = 50;
// Frames that only show loading progress come at most this often.
constexpr int kLoadingFrameMs = 16;
}  // namespace

double WallClockSeconds() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
}

FrameScheduler::FrameScheduler(Client& client)
    : client_(client), timer_(std::make_unique<QTimer>()), pollMs_(kPollMinMs) {
  timer_->setSingleShot(true);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { onTimer(); });
}

FrameScheduler::~FrameScheduler() = default;

QObject* FrameScheduler::context() const { return timer_.get(); }

void FrameScheduler::stop() { timer_->stop(); }

void FrameScheduler::requestFrame() {
  if (updates_ == 0) {
    changedWhileLocked_ = true;
    return;
  }
  frameRequested_ = true;
  schedule(0);
}

void FrameScheduler::schedule(int milliseconds) {
  if (timer_->isActive() && timer_->remainingTime() <= milliseconds) return;
  timer_->start(milliseconds);
}

bool FrameScheduler::renderNow() {
  frameRequested_ = false;
  return renderFrame(std::nullopt);
}

void FrameScheduler::setUpdates(int value, int* old) {
  if (old) *old = updates_;
  updates_ = value;
  if (updates_ != 0 && changedWhileLocked_) {
    changedWhileLocked_ = false;
    requestFrame();
  }
}

void FrameScheduler::setTimeSource(ITimeSource* source) {
  timeSource_ = ComPtr<ITimeSource>(source);
  pollMs_ = kPollMinMs;
  requestFrame();
}

bool FrameScheduler::renderFrame(std::optional<double> answered) {
  double t;
  if (answered) {
    t = *answered;
  } else {
    t = WallClockSeconds();
    if (timeSource_) {
      double asked = t;
      ComPtr<ITimeSource> source = timeSource_;
      if (hr::Succeeded(source->GetTime(&asked)) && std::isfinite(asked)) t = asked;
    }
  }
  lastTime_ = t;
  // The frame counts before the world advances, so scripts running in it see it.
  if (frameTimes_.empty() || t > frameTimes_.back()) {
    frameTimes_.push_back(t);
    while (frameTimes_.size() > 2 && (frameTimes_.size() > 240 || frameTimes_[1] <= t - 1.0))
      frameTimes_.pop_front();
  } else if (t < frameTimes_.back()) {
    frameTimes_.assign(1, t);  // the host went back in time: measure afresh
  }
  return client_.renderFrameAt(t);
}

double FrameScheduler::frameRate() const {
  if (frameTimes_.size() < 2) return 0;
  double span = frameTimes_.back() - frameTimes_.front();
  return span > 0 ? static_cast<double>(frameTimes_.size() - 1) / span : 0;
}

void FrameScheduler::onTimer() {
  ComPtr<IUnknown> keep = client_.keepAlive();
  if (!client_.prepareFrame()) return;
  if (updates_ == 0) return;  // opening the lock asks again
  int pending = client_.pendingLoads();
  bool sceneShown = client_.sceneShown();

  // Held navigation input or a fall keeps frames coming.
  bool render = frameRequested_ || client_.cameraMoving();
  std::optional<double> answered;
  double wakeIn = -1;
  if (timeSource_ && (sceneShown || frameRequested_)) {
    // The answer serves the frame it leads to: the host is asked once per frame.
    double t = WallClockSeconds();
    ComPtr<ITimeSource> source = timeSource_;
    if (hr::Succeeded(source->GetTime(&t)) && std::isfinite(t)) {
      answered = t;
      if (!lastTime_ || t != *lastTime_) render = true;
    }
  } else if (!timeSource_ && sceneShown) {
    // On the control's own clock: a running time-dependent node wants a frame now,
    // one waiting to start wants one at its start. The world answers from the time
    // of its last frame; the next frame would show the clock's time.
    const World& world = client_.world();
    double clock = WallClockSeconds();
    double from = world.started() ? world.now() : clock;
    double wake = world.nextWake(from);
    if (wake <= std::max(from, clock)) render = true;
    else if (std::isfinite(wake)) wakeIn = wake - clock;
  }
  bool loadingOnly = !render && pending > 0;
  if (render || loadingOnly) {
    frameRequested_ = false;
    renderFrame(answered);
    pollMs_ = kPollMinMs;
    int pacing = client_.framePacing();
    schedule(loadingOnly ? std::max(pacing, kLoadingFrameMs) : pacing);
    return;
  }
  if (timeSource_ && sceneShown) {
    // The host's time stands still: ask again soon, less often the longer it stays.
    schedule(pollMs_);
    pollMs_ = std::min(pollMs_ * 2, kPollMaxMs);
  } else if (wakeIn >= 0) {
    schedule(static_cast<int>(std::min(wakeIn * 1000.0 + 1, 1000.0)));
  }
  // Otherwise nothing moves: sleep until a change asks for a frame.
}

}  // namespace pavonix::browser
