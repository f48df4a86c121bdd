// Threads with a name and a stack large enough for the deepest input that the limits admit.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>

namespace platform::os {

inline constexpr std::size_t thread_stack_bytes = std::size_t{64} << 20;

/// Starts at once, and is joined when it is destroyed.
class Thread {
 public:
  Thread(std::string name, std::move_only_function<void()> work);
  ~Thread() { pthread_join(handle_, nullptr); }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

 private:
  static void* enter(void* self);

  std::string name_;
  std::move_only_function<void()> work_;
  pthread_t handle_;
};

/// Runs a program's work on a stack as large as a `Thread`'s, and gives its exit status. Call it
/// from `main`, which then keeps its own thread where the system lets its stack grow that far.
int run_on_large_stack(std::string name, std::move_only_function<int()> work);

}  // namespace platform::os
