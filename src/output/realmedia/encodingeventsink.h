// The object through which an encoding job tells its writer, from the SDK's
// own threads, that encoding has started (event 0) and that the last sample is
// written and the file closed (event 1).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "helix/rmsdk.h"

class EncodingEventSink final : public helix::IEventSink {
public:
  // The count starts at 0: the creator takes the first reference.
  static EncodingEventSink* Create();

  helix::HX_RESULT QueryInterface(helix::REFIID id, void** out) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;
  // Code 0 sets the started signal, code 1 the finished signal; other codes
  // and the three values are ignored.
  helix::HX_RESULT HandleEvent(std::uint32_t code, std::uint32_t, std::uint32_t, std::uint32_t) override;

  static constexpr long kNoLimit = -1;
  // True when the signal is (or becomes) set within `timeoutMs` (kNoLimit:
  // waits as long as it takes; 0: only tests it).
  bool WaitStarted(long timeoutMs) { return Wait(started_, timeoutMs); }
  bool WaitFinished(long timeoutMs) { return Wait(finished_, timeoutMs); }

private:
  EncodingEventSink() = default;
  ~EncodingEventSink() = default;
  bool Wait(const bool& signal, long timeoutMs);

  std::atomic<std::uint32_t> refs_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;   // both signals are manual-reset and never reset
  bool finished_ = false;
};
