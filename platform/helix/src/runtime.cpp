// The SDK's run-time library (libpncrt.so): property bags, media samples and
// their allocator, and the event manager that carries a job's events to the
// sinks subscribed to it. The encoder library builds its objects on these.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <utility>
#include <mutex>
#include <new>
#include <vector>

#include "objects.h"
#include "runtime.h"

namespace helix {
namespace {

class PropertyBag final : public PropertyContainerImpl<IPropertyContainer> {
 public:
  HX_RESULT QueryInterface(REFIID id, void** out) override { return Answer(this, id, out, {iid::PropertyBag}); }
};

// Frame buffers handed back by released samples, for the next ones: a
// recording allocates one sample of the same size a frame, and a recycled
// buffer spares the system's zero-filled pages each time. Samples keep the
// pool alive, so they may outlive the allocator that made them.
class BufferPool {
 public:
  ~BufferPool() {
    // This runs once the allocator and its last sample have let go of the pool, so no other thread
    // can be using the list and no lock is taken.
    for (const Entry& e : free_) std::free(e.data);
  }
  // A buffer of at least `size` bytes (and not more than twice that).
  std::pair<void*, std::uint32_t> Take(std::uint32_t size) {
    {
      std::lock_guard lock(mutex_);
      // First fit, not best fit. With integer halving, a request for 1000 bytes takes a buffer of
      // up to 2001, and a request for 0 takes one of capacity 1.
      for (auto it = free_.begin(); it != free_.end(); ++it)
        if (it->capacity >= size && it->capacity / 2 <= size) {
          // Copied before the erase, which invalidates the iterator.
          const Entry e = *it;
          free_.erase(it);
          return {e.data, e.capacity};
        }
    }
    // malloc(0) may return null, which AllocateSample would report as out of memory, so an empty
    // sample still gets one byte.
    const std::uint32_t capacity = std::max<std::uint32_t>(size, 1);
    return {std::malloc(capacity), capacity};
  }
  // The capacity must be the one Take returned, not the size asked for, or a recycled buffer would
  // seem to shrink. A buffer that finds the list full is freed outside the lock.
  void Give(void* data, std::uint32_t capacity) {
    {
      std::lock_guard lock(mutex_);
      if (free_.size() < kKept) {
        free_.push_back({data, capacity});
        return;
      }
    }
    std::free(data);
  }

 private:
  struct Entry {
    void* data;
    std::uint32_t capacity;
  };
  // As many as a job's queue holds, and a few in the caller's hands.
  static constexpr std::size_t kKept = 24;
  std::mutex mutex_;
  std::vector<Entry> free_;
};

// Shared by the samples of every allocator; atomic because samples may be made and released on
// different threads.
std::atomic<std::uint32_t> g_outstanding{0};

class Sample final : public RefCounted<ISample> {
 public:
  // Takes ownership of the buffer. If a request for 1000 bytes got a recycled buffer of 1500,
  // capacity_ is 1500 for the pool while allocated_ holds the caller to 1000.
  Sample(std::shared_ptr<BufferPool> pool, void* data, std::uint32_t capacity, std::uint32_t size)
      : pool_(std::move(pool)), data_(data), capacity_(capacity), allocated_(size), size_(size) {
    ++g_outstanding;
  }
  // The buffer goes back before pool_ is released; if this was the pool's last owner, the pool
  // then frees it.
  ~Sample() override {
    pool_->Give(data_, capacity_);
    --g_outstanding;
  }
  HX_RESULT QueryInterface(REFIID id, void** out) override { return Answer(this, id, out, {iid::Sample}); }
  HX_RESULT GetAllocatedSize(std::uint32_t* size) override { return Out(size, allocated_); }
  // The limit is the size asked for, even where the recycled buffer is larger. Shrinking keeps the
  // bytes, so the size can grow again later.
  HX_RESULT SetDataSize(std::uint32_t size) override {
    if (size > allocated_) return hxr::INVALIDARG;
    size_ = size;
    return hxr::OK;
  }
  HX_RESULT GetDataSize(std::uint32_t* size) override { return Out(size, size_); }
  HX_RESULT GetMediaType(std::uint32_t* type) override { return Out(type, mediaType_); }
  HX_RESULT SetMediaType(std::uint32_t type) override {
    mediaType_ = type;
    return hxr::OK;
  }
  void* GetDataPointer() override { return data_; }
  // The size is checked before anything is changed, so a refused copy leaves this sample as it
  // was. Flags, times and media type come along with the data.
  HX_RESULT CopyFrom(ISample* other) override {
    if (!other) return hxr::POINTER;
    std::uint32_t size = 0;
    other->GetDataSize(&size);
    if (size > allocated_) return hxr::INVALIDARG;
    if (size) std::copy_n(static_cast<const std::uint8_t*>(other->GetDataPointer()), size,
                          static_cast<std::uint8_t*>(data_));
    size_ = size;
    other->GetFlags(&flags_);
    other->GetTime(&start_, &end_);
    other->GetMediaType(&mediaType_);
    return hxr::OK;
  }
  HX_RESULT GetFlags(std::uint32_t* flags) override { return Out(flags, flags_); }
  HX_RESULT SetFlags(std::uint32_t flags) override {
    flags_ = flags;
    return hxr::OK;
  }
  HX_RESULT GetStartTime(std::int64_t* ms) override { return Out(ms, start_); }
  HX_RESULT GetEndTime(std::int64_t* ms) override { return Out(ms, end_); }
  HX_RESULT SetStartTime(std::int64_t ms) override {
    start_ = ms;
    return hxr::OK;
  }
  HX_RESULT SetEndTime(std::int64_t ms) override {
    end_ = ms;
    return hxr::OK;
  }
  // Equal times pass, as an end-of-stream mark has no length. The setters for a single end make no
  // such check.
  HX_RESULT SetTime(std::int64_t startMs, std::int64_t endMs) override {
    if (endMs < startMs) return hxr::INVALIDARG;
    start_ = startMs;
    end_ = endMs;
    return hxr::OK;
  }
  HX_RESULT GetTime(std::int64_t* startMs, std::int64_t* endMs) override {
    if (!startMs || !endMs) return hxr::POINTER;
    *startMs = start_;
    *endMs = end_;
    return hxr::OK;
  }

 private:
  template <class T> static HX_RESULT Out(T* to, T value) {
    if (!to) return hxr::POINTER;
    *to = value;
    return hxr::OK;
  }

  std::shared_ptr<BufferPool> pool_;
  void* data_;
  std::uint32_t capacity_;
  std::uint32_t allocated_;
  std::uint32_t size_;
  std::uint32_t mediaType_ = 0;
  std::uint32_t flags_ = 0;
  std::int64_t start_ = 0;
  std::int64_t end_ = 0;
};

class SampleAllocator final : public RefCounted<ISampleAllocator> {
 public:
  HX_RESULT QueryInterface(REFIID id, void** out) override {
    return Answer(this, id, out, {iid::SampleAllocator});
  }
  HX_RESULT AllocateSample(std::uint32_t size, ISample** sample) override {
    if (!sample) return hxr::POINTER;
    *sample = nullptr;
    const auto [data, capacity] = pool_->Take(size);
    if (!data) return hxr::OUTOFMEMORY;
    *sample = new (std::nothrow) Sample(pool_, data, capacity, size);
    // No Sample exists to hand the buffer back, so it is freed here; the outstanding count was not
    // raised either.
    if (!*sample) {
      std::free(data);
      return hxr::OUTOFMEMORY;
    }
    return hxr::OK;
  }
  // Samples of this process handed out and not yet released.
  HX_RESULT GetOutstandingCount(std::uint32_t* count) override {
    if (!count) return hxr::POINTER;
    *count = g_outstanding.load();
    return hxr::OK;
  }

 private:
  std::shared_ptr<BufferPool> pool_ = std::make_shared<BufferPool>();
};

class EventManager final : public RefCounted<IEventManager> {
 public:
  HX_RESULT QueryInterface(REFIID id, void** out) override { return Answer(this, id, out, {iid::EventManager}); }
  HX_RESULT Subscribe(IEventSink* sink) override {
    if (!sink) return hxr::POINTER;
    std::lock_guard lock(mutex_);
    // Sinks are compared by address. A second subscription changes nothing, so a sink gets an
    // event once.
    for (const auto& s : sinks_)
      if (s.get() == sink) return hxr::FALSE_;
    sinks_.push_back(HxPtr<IEventSink>::Share(sink));
    return hxr::OK;
  }
  HX_RESULT Unsubscribe(IEventSink* sink) override {
    if (!sink) return hxr::POINTER;
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(sinks_.begin(), sinks_.end(), [sink](const auto& s) { return s.get() == sink; });
    if (it == sinks_.end()) return hxr::FALSE_;
    sinks_.erase(it);
    return hxr::OK;
  }
  HX_RESULT Send(std::uint32_t code, std::uint32_t v1, std::uint32_t v2, std::uint32_t v3) override {
    // A snapshot: a sink removed while Send runs may still get this event, and one added meanwhile
    // waits for the next. Sinks run on the thread that called Send.
    std::vector<HxPtr<IEventSink>> sinks;
    {
      std::lock_guard lock(mutex_);
      sinks = sinks_;
    }
    // Outside the lock: a sink may unsubscribe from its event.
    for (const auto& s : sinks) s->HandleEvent(code, v1, v2, v3);
    // What the sinks returned is not passed on.
    return hxr::OK;
  }

 private:
  std::mutex mutex_;
  std::vector<HxPtr<IEventSink>> sinks_;
};

template <class T, class I> HX_RESULT Make(I** out) {
  if (!out) return hxr::POINTER;
  *out = new (std::nothrow) T;
  return *out ? hxr::OK : hxr::OUTOFMEMORY;
}

}  // namespace
}  // namespace helix

extern "C" {

HELIX_RUNTIME_EXPORT helix::HX_RESULT PNCreatePropertyBag(helix::IPropertyContainer** bag) {
  return helix::Make<helix::PropertyBag>(bag);
}

HELIX_RUNTIME_EXPORT helix::HX_RESULT PNCreateSampleAllocator(helix::ISampleAllocator** allocator) {
  return helix::Make<helix::SampleAllocator>(allocator);
}

HELIX_RUNTIME_EXPORT helix::HX_RESULT PNCreateEventManager(helix::IEventManager** manager) {
  return helix::Make<helix::EventManager>(manager);
}

}  // extern "C"
