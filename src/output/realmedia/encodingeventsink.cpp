/*
 * Turns the encoder's event callbacks into two latched flags that another thread can wait on.
 * HandleEvent sets a flag under the mutex and wakes all waiters, and Wait rechecks its flag under
 * the same mutex, so a signal that arrives before the wait is not lost.
 */
#include "output/realmedia/encodingeventsink.h"

#include <new>

using namespace helix;

EncodingEventSink* EncodingEventSink::Create() { return new (std::nothrow) EncodingEventSink; }

HX_RESULT EncodingEventSink::QueryInterface(REFIID id, void** out) {
  if (!out) return hxr::POINTER;
  *out = nullptr;
  if (!(id == iid::EventSink)) return hxr::NOINTERFACE;
  *out = static_cast<IEventSink*>(this);
  AddRef();
  return hxr::OK;
}

std::uint32_t EncodingEventSink::AddRef() { return ++refs_; }

std::uint32_t EncodingEventSink::Release() {
  // The count is kept in a local because no member may be read after the delete.
  const std::uint32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

HX_RESULT EncodingEventSink::HandleEvent(std::uint32_t code, std::uint32_t, std::uint32_t, std::uint32_t) {
  if (code == EVENT_ENCODING_STARTED || code == EVENT_ENCODING_FINISHED) {
    std::lock_guard lock(mutex_);
    (code == EVENT_ENCODING_STARTED ? started_ : finished_) = true;
    changed_.notify_all();
  }
  return hxr::OK;
}

// The signal is taken by reference so that the predicate rereads the live member at each wake-up.
bool EncodingEventSink::Wait(const bool& signal, long timeoutMs) {
  std::unique_lock lock(mutex_);
  if (timeoutMs == kNoLimit) {
    changed_.wait(lock, [&] { return signal; });
    return true;
  }
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return signal; });
}
