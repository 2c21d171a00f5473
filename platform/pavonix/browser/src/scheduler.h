// When the control renders: a frame whenever the world has work (a requested frame, a
// load in progress, a running or due time-dependent node, a host time that moved,
// camera motion) and nothing otherwise; the host's time source, the update lock and
// the frame rate of host time.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "pavonix/browser/interfaces.h"

class QObject;
class QTimer;

namespace pavonix {
class World;
}

namespace pavonix::browser {

// Seconds since 1970 from the system clock (millisecond resolution or better).
double WallClockSeconds();

class FrameScheduler {
 public:
  // What the schedule needs from the control.
  class Client {
   public:
    // A reference that keeps the client alive while the schedule works for it.
    virtual ComPtr<IUnknown> keepAlive() = 0;
    // Work due before a frame is considered (a finished load, a replaced world's
    // follow-up). False: not now; the client asked for a later look.
    virtual bool prepareFrame() = 0;
    virtual bool sceneShown() const = 0;
    // Requests in flight: the world's and the renderer's resources.
    virtual int pendingLoads() const = 0;
    // Held navigation input or a fall moves the camera.
    virtual bool cameraMoving() const = 0;
    virtual const World& world() const = 0;
    // Least milliseconds between two frames (FramePacing).
    virtual int framePacing() const = 0;
    // Renders one frame at host time t: advances the world, runs the hooks, tells the
    // sinks. False when no frame could be drawn.
    virtual bool renderFrameAt(double t) = 0;

   protected:
    ~Client() = default;
  };

  explicit FrameScheduler(Client& client);
  ~FrameScheduler();
  FrameScheduler(const FrameScheduler&) = delete;
  FrameScheduler& operator=(const FrameScheduler&) = delete;

  // Marks the world changed: a frame soon (or when the update lock opens).
  void requestFrame();
  // Looks again in this many milliseconds at the latest.
  void schedule(int milliseconds);
  // Renders a frame now (IControl::Refresh).
  bool renderNow();
  // IUpdateLock: 0 holds frames back; opening it renders what changed meanwhile.
  void setUpdates(int value, int* old);
  void setTimeSource(ITimeSource* source);
  // A new world: the next frame's time counts as moved.
  void worldChanged() { lastTime_.reset(); }
  // Frames per second of host time over the last second of it (a script's
  // Browser.getCurrentFrameRate); 0 before two frames at different times.
  double frameRate() const;
  // Parent for callbacks that must not outlive the control (single-shot timers).
  QObject* context() const;
  void stop();

 private:
  void onTimer();
  // Renders one frame: asks the time source (unless `answered` already holds its
  // answer) and hands the time to the client.
  bool renderFrame(std::optional<double> answered);

  Client& client_;
  std::unique_ptr<QTimer> timer_;
  ComPtr<ITimeSource> timeSource_;
  bool frameRequested_ = false;
  int updates_ = 1;
  bool changedWhileLocked_ = false;
  int pollMs_;
  std::optional<double> lastTime_;
  // Host times of the last frames whose time moved, oldest first.
  std::deque<double> frameTimes_;
};

}  // namespace pavonix::browser
