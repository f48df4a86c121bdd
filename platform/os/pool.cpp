#include "platform/os/pool.h"

#include <sched.h>

#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/os/thread.h"

namespace platform::os {
namespace {

constexpr std::size_t most_threads = 256;
constexpr std::uint64_t default_least_work = std::uint64_t{1} << 18;

/// The number that the environment variable names, when it names one.
std::optional<std::uint64_t> number_in(const char* variable) {
  const char* text = std::getenv(variable);
  if (!text) return std::nullopt;
  std::string_view digits(text);
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

std::optional<std::size_t> threads_asked() {
  std::optional<std::uint64_t> count = number_in("SORVEL_THREADS");
  if (!count || *count < 1 || *count > most_threads) return std::nullopt;
  return static_cast<std::size_t>(*count);
}

std::size_t cores_in_mask() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return 1;
  return std::max(CPU_COUNT(&mask), 1);
}

/// Set on the pool's threads, and on a thread while it runs parts, so that a part that shares
/// work of its own runs it itself rather than wait for threads that are waiting for it.
thread_local bool running_parts = false;

class Pool {
 public:
  explicit Pool(std::size_t threads) {
    for (std::size_t index = 0; index < threads; ++index) {
      threads_.push_back(std::make_unique<Thread>("pool", [this] { serve(); }));
    }
  }

  /// Whether it ran them: it does not while another call is running.
  bool run(std::size_t parts, base::FunctionRef<void(std::size_t)> part) {
    std::unique_lock caller(calls_, std::try_to_lock);
    if (!caller.owns_lock()) return false;
    {
      std::scoped_lock lock(mutex_);
      part_ = &part;
      parts_ = parts;
      next_ = 1;  // Part 0 is the caller's.
      unfinished_ = parts - 1;
      ++generation_;
    }
    posted_.notify_all();
    running_parts = true;
    part(0);
    take_parts();
    running_parts = false;
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return unfinished_ == 0; });
    part_ = nullptr;
    return true;
  }

 private:
  void serve() {
    running_parts = true;
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      posted_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      lock.unlock();
      take_parts();
      lock.lock();
    }
  }

  /// Runs parts of the current call until none is left to take.
  void take_parts() {
    std::unique_lock lock(mutex_);
    while (part_ && next_ < parts_) {
      std::size_t index = next_++;
      const auto* part = part_;
      lock.unlock();
      (*part)(index);
      lock.lock();
      if (--unfinished_ == 0) finished_.notify_one();
    }
  }

  std::mutex calls_;  ///< Held by the one call that the pool serves.
  std::mutex mutex_;
  std::condition_variable posted_;
  std::condition_variable finished_;
  const base::FunctionRef<void(std::size_t)>* part_ = nullptr;
  std::size_t parts_ = 0;
  std::size_t next_ = 0;
  std::size_t unfinished_ = 0;
  std::uint64_t generation_ = 0;
  std::vector<std::unique_ptr<Thread>> threads_;
};

/// Never destroyed: its threads sleep until the process ends.
Pool& pool() {
  static Pool* const shared = new Pool(usable_cores() - 1);
  return *shared;
}

}  // namespace

std::size_t usable_cores() {
  static const std::size_t cores = threads_asked().value_or(cores_in_mask());
  return cores;
}

std::uint64_t least_shared_work() {
  static const std::uint64_t least = number_in("SORVEL_SHARE_FROM").value_or(default_least_work);
  return least;
}

void run_parts(std::size_t parts, base::FunctionRef<void(std::size_t part)> part) {
  if (parts > 1 && usable_cores() > 1 && !running_parts && pool().run(parts, part)) return;
  for (std::size_t index = 0; index < parts; ++index) part(index);
}

}  // namespace platform::os
