// A lock for a few instructions' worth of work that the threads of one shared run may all take at
// the same moment, as each share asks for the same scratch plane as it starts.
#pragma once

#include <sched.h>

#include <atomic>

namespace platform::os {

/// Tells the core that the thread spins, so that it draws less power and leaves the core's other
/// hardware thread the pipeline.
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

/// A thread that finds it held watches for it to be let go, rather than sleep in the kernel as a
/// `std::mutex` puts it to: a sleep and a wake cost the system several microseconds, more than the
/// holder's work, and a thread of a share that sleeps so holds up the others at their next wait.
/// A watch that outlasts a few thousand looks, as where the holder was taken off its core, offers
/// the core to other threads between looks. Meets `Lockable`, so `std::scoped_lock` takes it.
class BriefLock {
 public:
  void lock() {
    constexpr int looks_before_yield = 4096;
    int looks = 0;
    while (held_.exchange(true, std::memory_order_acquire)) {
      while (held_.load(std::memory_order_relaxed)) {
        if (++looks < looks_before_yield) {
          spin_pause();
        } else {
          sched_yield();
        }
      }
    }
  }
  bool try_lock() { return !held_.exchange(true, std::memory_order_acquire); }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_ = false;
};

}  // namespace platform::os
