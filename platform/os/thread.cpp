#include "platform/os/thread.h"

#include <cstdint>

#include "base/depth.h"
#include "base/result.h"

namespace platform::os {
namespace {

/// Left for whatever runs below the last level that a depth guard admits.
constexpr std::size_t stack_reserve_bytes = std::size_t{4} << 20;

}  // namespace

Thread::Thread(std::string name, std::move_only_function<void()> work)
    : name_(std::move(name)), work_(std::move(work)) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, thread_stack_bytes);
  int error = pthread_create(&handle_, &attributes, enter, this);
  pthread_attr_destroy(&attributes);
  if (error != 0) base::unreachable("the system refused to start a thread");
}

void* Thread::enter(void* self) {
  auto& thread = *static_cast<Thread*>(self);
  pthread_setname_np(pthread_self(), thread.name_.c_str());
  auto top = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  base::stack_floor = top - (thread_stack_bytes - stack_reserve_bytes);
  thread.work_();
  return nullptr;
}

int run_on_large_stack(std::string name, std::move_only_function<int()> work) {
  int status = 1;
  {
    Thread thread(std::move(name), [&] { status = work(); });
  }
  return status;
}

}  // namespace platform::os
