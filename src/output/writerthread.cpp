#include "output/writerthread.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "output/movieformat.h"

std::size_t WriterThread::SlotsFor(std::size_t frameBytes) {
  const std::size_t fit = kMaxQueueBytes / std::max<std::size_t>(frameBytes, 1);
  return std::clamp(fit, kMinSlots, kMaxSlots);
}

WriterThread::WriterThread(WriteFunction write, std::size_t frameBytes)
    : write_(std::move(write)), slots_(SlotsFor(frameBytes)), sizes_(slots_.size(), 0) {
  // Slots are taken from the back: the first frame goes into slot 0.
  for (std::size_t i = slots_.size(); i-- > 0;) free_.push_back(i);
  thread_ = std::thread([this] { Run(); });
}

WriterThread::~WriterThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  filled_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool WriterThread::Put(const void* bits, std::uint32_t size) {
  std::size_t slot = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [this] { return failed_ || stopping_ || !free_.empty(); });
    if (failed_ || stopping_) return false;
    slot = free_.back();
    free_.pop_back();
  }
  // The slot is the caller's alone until it is queued: the copy runs unlocked.
  std::vector<std::uint8_t>& into = slots_[slot];
  if (into.size() < size) into.resize(size);
  if (size) std::memcpy(into.data(), bits, size);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sizes_[slot] = size;
    queue_.push_back(slot);
  }
  filled_.notify_one();
  return true;
}

void WriterThread::Finish() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [this] { return queue_.empty() && !writing_; });
    stopping_ = true;
  }
  filled_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool WriterThread::Failed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

std::size_t WriterThread::Queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size() + (writing_ ? 1 : 0);
}

std::vector<std::string> WriterThread::TakeReports() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(reports_, {});
}

void WriterThread::Run() {
  // Named for whoever looks at the process's threads (top -H, perf, a debugger).
  pthread_setname_np(pthread_self(), "movie writer");
  // Nothing the writer reports here reaches the user from this thread.
  std::vector<std::string> held;
  HoldMovieReports(&held);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    filled_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) break;
    const std::size_t slot = queue_.front();
    queue_.pop_front();
    if (!failed_) {
      writing_ = true;
      lock.unlock();
      const bool ok = write_(slots_[slot].data(), sizes_[slot]);
      lock.lock();
      writing_ = false;
      if (!ok) failed_ = true;
      std::move(held.begin(), held.end(), std::back_inserter(reports_));
      held.clear();
    }
    free_.push_back(slot);
    // After a failure the rest of the queue goes the same way, unwritten.
    if (failed_) {
      free_.insert(free_.end(), queue_.begin(), queue_.end());
      queue_.clear();
    }
    freed_.notify_all();
  }
  lock.unlock();
  HoldMovieReports(nullptr);
}
