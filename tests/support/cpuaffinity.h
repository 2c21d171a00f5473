// The calling thread limited to one CPU for a while, for tests that check a result
// does not depend on how many CPUs the machine has. Threads started meanwhile inherit
// the limit; libraries that size their thread pools by the CPUs they may run on see one.
#pragma once

#include <sched.h>

namespace testsupport {

// How many CPUs the calling thread may run on.
inline int CpusAllowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

class OneCpu {
 public:
  OneCpu() {
    CPU_ZERO(&saved_);
    if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int i = 0; i < CPU_SETSIZE; ++i)
      if (CPU_ISSET(i, &saved_)) {
        CPU_SET(i, &one);
        break;
      }
    active_ = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OneCpu() {
    if (active_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  OneCpu(const OneCpu&) = delete;
  OneCpu& operator=(const OneCpu&) = delete;
  bool Active() const { return active_; }

 private:
  cpu_set_t saved_;
  bool active_ = false;
};

}  // namespace testsupport
