// What AudioClip and MovieTexture share: the rules of their run, and fetching their
// files for their length (media.cpp).
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "pavonix/vrml/nodes.h"

namespace pavonix::internal {

// Fetches the node's url through its world's loader and sets its duration from the
// file (-1 with a console warning when unreadable); the latest request wins.
void RequestDuration(AudioClipNode& n);
void RequestDuration(MovieTextureNode& n);

// AudioClip and MovieTexture: active from startTime until stopTime (when later than
// startTime) or, without loop, until the media has played once (duration / rate, once
// the duration is known).
template <class N> double ClipRate(const N& n) {
  if constexpr (std::is_same_v<N, AudioClipNode>) return n.pitch > 0 ? n.pitch : 1.0;
  else return n.speed != 0 ? std::fabs(static_cast<double>(n.speed)) : 1.0;
}
template <class N> void MediaTick(N& n, double now) {
  bool run = now >= n.startTime && !(n.stopTime > n.startTime && now >= n.stopTime);
  if (run && !n.loop && n.duration > 0 && now >= n.startTime + n.duration / ClipRate(n)) run = false;
  if (run == n.isActive) return;
  if (run) n.activeSince = now;
  n.emit(N::kIsActive, run);
}
template <class N> double MediaWake(const N& n, double now) {
  if (n.isActive || n.beforeFirstTick()) return now;
  if (n.startTime > now && (n.stopTime <= n.startTime || n.stopTime > now)) return n.startTime;
  return std::numeric_limits<double>::infinity();
}
template <class N> double MediaTime(const N& n, double now) {
  if (!n.isActive) return 0;
  double t = (now - n.startTime) * ClipRate(n);
  if (n.duration > 0) {
    if (n.loop) t = std::fmod(t, n.duration);
    t = std::clamp(t, 0.0, n.duration);
  }
  if constexpr (std::is_same_v<N, MovieTextureNode>)
    if (n.speed < 0 && n.duration > 0) t = n.duration - t;  // plays backwards
  return std::max(t, 0.0);
}
template <class N> bool MediaIgnores(const N& n, int index, const FieldValue& value) {
  // As for TimeSensor: startTime is ignored while active, stopTime when not after startTime.
  if (!n.isActive) return false;
  if (index == N::kStartTime) return true;
  if (index == N::kStopTime) {
    const double* t = std::get_if<double>(&value);
    return t && *t <= n.startTime;
  }
  return false;
}

}  // namespace pavonix::internal
