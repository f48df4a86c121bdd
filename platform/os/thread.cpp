#include "platform/os/thread.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/depth.h"

namespace platform::os {
namespace {

/// Left for whatever runs below the last level that a depth guard admits.
constexpr std::size_t stack_reserve_bytes = std::size_t{4} << 20;

/// What the system keeps free below a stack, and what it may already hold below the frame that
/// asks, both with room to spare, in whole mebibytes.
constexpr std::size_t mebibyte = std::size_t{1} << 20;
constexpr std::size_t guard_gap_bytes = 2 * mebibyte;
constexpr std::size_t stack_start_bytes = mebibyte;

char* mebibyte_below(char* address) {
  return address - reinterpret_cast<std::uintptr_t>(address) % mebibyte;
}

/// Lets the first thread's stack grow to `thread_stack_bytes` below `top`, and says whether it
/// can. The system checks the limit as the stack grows, so raising it is enough, if nothing is
/// mapped where the stack would grow. Starting a thread instead would cost a short run a fair
/// share of its time.
bool grow_first_stack(char* top) {
  rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return false;
  if (limit.rlim_cur != RLIM_INFINITY) {
    // What lies above `top` fits in the limit that holds now.
    rlim_t wanted = limit.rlim_cur + thread_stack_bytes;
    if (wanted > limit.rlim_max) return false;
    limit.rlim_cur = wanted;
  }
  char* lowest = mebibyte_below(top - thread_stack_bytes - guard_gap_bytes);
  auto room = static_cast<std::size_t>(mebibyte_below(top - stack_start_bytes) - lowest);
  void* probe = mmap(lowest, room, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (probe == MAP_FAILED) return false;
  munmap(probe, room);
  // An older system takes the address as a hint, and may have mapped the probe elsewhere.
  return probe == lowest && setrlimit(RLIMIT_STACK, &limit) == 0;
}

void set_stack_floor(std::uintptr_t top) {
  base::stack_floor = top - (thread_stack_bytes - stack_reserve_bytes);
}

}  // namespace

Thread::Thread(std::string name, std::move_only_function<void()> work)
    : name_(std::move(name)), work_(std::move(work)) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, thread_stack_bytes);
  int error = pthread_create(&handle_, &attributes, enter, this);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    std::fprintf(stderr, "spawn the %s thread: %s\n", name_.c_str(), std::strerror(error));
    std::abort();
  }
}

void* Thread::enter(void* self) {
  auto& thread = *static_cast<Thread*>(self);
  pthread_setname_np(pthread_self(), thread.name_.c_str());
  set_stack_floor(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
  thread.work_();
  return nullptr;
}

int run_on_large_stack(std::string name, std::move_only_function<int()> work) {
  auto* top = static_cast<char*>(__builtin_frame_address(0));
  if (grow_first_stack(top)) {
    set_stack_floor(reinterpret_cast<std::uintptr_t>(top));
    return work();
  }
  int status = 1;
  {
    Thread thread(std::move(name), [&] { status = work(); });
  }
  return status;
}

}  // namespace platform::os
