#include "watchdog.h"

#include <fcntl.h>
#include <unistd.h>

#include <QJSEngine>

namespace pavonix::script {

namespace {
constexpr std::chrono::milliseconds kPoll{2};
// After a call the thread keeps polling this long before it sleeps until woken, so
// back-to-back calls need no wake-up.
constexpr int kLingerPolls = 50;
}

std::size_t ResidentBytes() {
  // One descriptor for the life of the process: a read at offset 0 regenerates the
  // figures, so each query is a single system call.
  static const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  static const long page = sysconf(_SC_PAGESIZE);
  if (fd < 0) return 0;
  char buffer[128];
  ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return 0;
  buffer[n] = 0;
  // "size resident shared ...", in pages: the second number (read by hand, it is
  // taken around every call into a script).
  const char* p = buffer;
  auto number = [&p](unsigned long& out) {
    while (*p == ' ') ++p;
    if (*p < '0' || *p > '9') return false;
    out = 0;
    for (; *p >= '0' && *p <= '9'; ++p) out = out * 10 + static_cast<unsigned long>(*p - '0');
    return true;
  };
  unsigned long size = 0, resident = 0;
  if (!number(size) || !number(resident)) return 0;
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(page);
}

Watchdog::Watchdog() : thread_([this] { run(); }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Watchdog::begin(QJSEngine* engine, int timeMs, std::size_t memoryBytes) {
  bool notify;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    engine_ = engine;
    start_ = std::chrono::steady_clock::now();
    budget_ = std::chrono::milliseconds(timeMs);
    memoryBytes_ = memoryBytes;
    reason_ = Reason::None;
    active_ = true;
    ++serial_;
    notify = idle_;
  }
  if (notify) wake_.notify_one();
}

Watchdog::Reason Watchdog::end() {
  QJSEngine* e;
  Reason r;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    active_ = false;
    r = reason_;
    reason_ = Reason::None;
    e = engine_;
    engine_ = nullptr;
  }
  // The watchdog interrupts only while the call is active, so nothing sets the flag
  // again after this.
  if (r != Reason::None && e) e->setInterrupted(false);
  return r;
}

void Watchdog::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  std::uint64_t seen = 0;
  std::size_t baseline = 0;
  while (!stop_) {
    if (!active_) {
      for (int i = 0; i < kLingerPolls && !stop_ && !active_; ++i) wake_.wait_for(lock, kPoll);
      if (stop_ || active_) continue;
      idle_ = true;
      wake_.wait(lock, [this] { return stop_ || active_; });
      idle_ = false;
      continue;
    }
    std::uint64_t serial = serial_;
    if (serial != seen) {
      // A new call: its memory baseline is taken now, a poll at most after it began.
      seen = serial;
      lock.unlock();
      baseline = ResidentBytes();
      lock.lock();
    }
    wake_.wait_for(lock, kPoll, [this, serial] { return stop_ || !active_ || serial_ != serial; });
    if (stop_ || !active_ || serial_ != serial || reason_ != Reason::None) continue;
    lock.unlock();
    std::size_t resident = ResidentBytes();
    lock.lock();
    if (!active_ || serial_ != serial || reason_ != Reason::None) continue;
    if (std::chrono::steady_clock::now() - start_ >= budget_) {
      reason_ = Reason::Time;
    } else if (resident > baseline && resident - baseline > memoryBytes_) {
      reason_ = Reason::Memory;
    }
    if (reason_ != Reason::None && engine_) engine_->setInterrupted(true);
  }
}

}  // namespace pavonix::script
