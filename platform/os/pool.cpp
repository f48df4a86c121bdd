#include "platform/os/pool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/brief_lock.h"
#include "platform/os/thread.h"

namespace platform::os {
namespace {

constexpr std::size_t most_threads = 256;
constexpr std::uint64_t default_least_work = std::uint64_t{1} << 18;

/// How long a thread that has nothing more to do watches for what it waits on before it sleeps.
/// A thread that finished its part early waits for the slowest part of the call, and then for the
/// host's turn between two steps; where other processes hold the cores, the slowest part may wait
/// a scheduler's slice for one. It watches longer than a step of some hundred microseconds takes,
/// so that a run of such steps finds the threads awake to take their own parts at once, on the
/// cores whose caches hold them, rather than woken late; past a step of some milliseconds, waking
/// costs little beside it. An idle process still soon holds no thread that spins.
constexpr std::chrono::microseconds default_watch_time{2000};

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

/// How long a waiting thread watches before it sleeps, where `SORVEL_WATCH_FOR` names up to an
/// hour, which lets a test watch longer than other processes may keep a thread off its core, so
/// that every sleep it sees is one that a lock caused. It is read once.
std::optional<std::chrono::microseconds> watch_asked() {
  constexpr std::uint64_t hour = 3'600'000'000;
  static const std::optional<std::chrono::microseconds> watch =
      []() -> std::optional<std::chrono::microseconds> {
    std::optional<std::uint64_t> asked = number_in("SORVEL_WATCH_FOR");
    if (!asked || *asked > hour) return std::nullopt;
    return std::chrono::microseconds(*asked);
  }();
  return watch;
}

std::chrono::microseconds watch_time() { return watch_asked().value_or(default_watch_time); }

std::size_t cores_in_mask() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return 1;
  return std::max(CPU_COUNT(&mask), 1);
}

/// A watch whose looks between two readings of the clock took longer than this was kept off its
/// core: they take some microseconds, and the scheduler takes a core away for a slice of a
/// millisecond or more.
constexpr std::chrono::microseconds default_longest_looks{100};

/// Whether `ready` came true before `deadline`. The clock is read rarely, and through the vDSO,
/// and the thread makes no system call while it watches, so that waiting costs no system time.
/// Where the pool holds more threads than the process has cores, a thread that watched would hold
/// a core that a thread with work could run on, so it only looks once; and a thread that finds it
/// was kept off its core while it watched stops watching, as the machine then has more threads to
/// run than cores, and the scheduler shares a core between one that watches and one that works,
/// of this process or another, as between two that work. A watch that a test asks for goes on
/// however long the thread is kept off its core.
template <class Ready>
bool watch_until(std::chrono::steady_clock::time_point deadline, Ready ready) {
  static const bool cores_to_spare = usable_cores() <= cores_in_mask();
  static const std::chrono::microseconds longest_looks =
      watch_asked() ? watch_time() : default_longest_looks;
  if (!cores_to_spare) return ready();
  constexpr int looks_between_clocks = 64;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point looked;
  do {
    looked = now;
    for (int look = 0; look < looks_between_clocks; ++look) {
      if (ready()) return true;
      spin_pause();
    }
    now = std::chrono::steady_clock::now();
  } while (now < deadline && now - looked < longest_looks);
  return ready();
}

/// Whether `ready` came true within `watch_time()`.
template <class Ready>
bool watch_for(Ready ready) {
  return watch_until(std::chrono::steady_clock::now() + watch_time(), ready);
}

/// Set on the pool's threads, and on a thread while it runs parts, so that a part that shares
/// work of its own runs it itself rather than wait for threads that are waiting for it.
thread_local bool running_parts = false;
/// Set on a thread while it runs a part of a call of `run_parts_at_once`.
thread_local bool running_parts_at_once = false;
/// What this thread's parts have spent in `wait_for_parts` since `take_time_waited` last asked.
thread_local std::chrono::nanoseconds time_waited{};

/// The pool hands out the parts of a call without a lock: a thread that sees a call claims its
/// parts by flags of its own, and only a thread that goes to sleep, or wakes a sleeper, takes the
/// mutex. A lock that every thread takes at the start and end of each part puts all but one of them
/// to sleep in the kernel as a call begins, each to be woken in turn, which costs a short step more
/// than its work and spends system time.
class Pool {
 public:
  explicit Pool(std::size_t threads) : servers_(threads) {
    for (std::size_t index = 0; index < threads; ++index) {
      threads_.push_back(std::make_unique<Thread>("pool", [this, index] { serve(index); }));
    }
  }

  /// Whether it ran them: it does not while another call is running, nor where the parts are to
  /// run `at_once` and outnumber the threads.
  bool run(std::size_t parts, base::FunctionRef<void(std::size_t)> part, bool at_once) {
    if (at_once && parts - 1 > servers_.size()) return false;
    std::unique_lock caller(calls_, std::try_to_lock);
    if (!caller.owns_lock()) return false;
    lay_out(parts, part, at_once);
    running_parts = true;
    take_parts(0);  // Part 0 is the caller's.
    running_parts = false;
    if (!watch_for([&] { return unfinished_ == 0; })) {
      std::unique_lock lock(mutex_);
      caller_asleep_ = true;
      finished_.wait(lock, [&] { return unfinished_ == 0; });
      caller_asleep_ = false;
    }
    return true;
  }

  /// Waits until every part of the call that has not returned waits here too, and answers whether
  /// none had returned.
  bool wait_for_parts() {
    std::uint64_t round = released_;
    if (Presence::of(presence_ += Presence::one_waiting).all_waiting()) {
      release();
      return whole_;
    }
    if (!watch_for([&] { return released_ != round; })) {
      std::unique_lock lock(mutex_);
      ++sleepers_;
      released_signal_.wait(lock, [&] { return released_ != round; });
      --sleepers_;
    }
    // No later round can be released before this part waits again, so this is the round's.
    return whole_;
  }

 private:
  /// A thread of the pool, which sleeps on a signal of its own.
  struct Server {
    std::condition_variable posted;
    bool asleep = false;  ///< Under the mutex.
  };

  /// The parts of a call at once that have not returned, and of those the parts that wait for the
  /// others, in one word, so that the part that arrives last at a wait, or returns while all the
  /// others wait, sees it alone and lets them go, without a lock.
  struct Presence {
    static constexpr std::uint64_t one_waiting = 1;
    static constexpr std::uint64_t one_present = std::uint64_t{1} << 32;
    std::uint64_t present;
    std::uint64_t waiting;

    static Presence of(std::uint64_t word) { return {word >> 32, word & (one_present - 1)}; }
    bool all_waiting() const { return waiting > 0 && waiting == present; }
  };

  /// Whether `generation` is that of a call laid out, rather than one being laid out.
  static bool open(std::uint64_t generation) { return generation % 2 == 0; }

  /// Closes the last call, waits until no thread still looks at it, lays out the next, opens it,
  /// and wakes the sleeping threads that it has a part for.
  void lay_out(std::size_t parts, base::FunctionRef<void(std::size_t)>& part, bool at_once) {
    std::uint64_t generation = generation_;
    generation_ = generation + 1;
    // A thread that has seen the last call open may still be looking for a part of it, and reads
    // what this overwrites; one that comes to look now finds the call closed.
    while (looking_ != 0) {
      if (!watch_for([&] { return looking_ == 0; })) std::this_thread::yield();
    }
    part_ = &part;
    parts_ = parts;
    at_once_ = at_once;
    if (claimed_.size() < parts) claimed_ = std::vector<std::atomic<bool>>(parts);
    for (std::size_t index = 0; index < parts; ++index) {
      claimed_[index].store(false, std::memory_order_relaxed);
    }
    next_.store(0, std::memory_order_relaxed);
    unfinished_ = parts;
    presence_ = parts * Presence::one_present;
    generation_ = generation + 2;
    // A thread that goes to sleep counts itself before it looks at the generation again, and this
    // looks at that count after the call opened, so either that thread sees the call or it is
    // woken. Only a thread with a part of its own is woken, so that a call of few parts leaves the
    // others asleep.
    if (servers_asleep_ == 0) return;
    std::scoped_lock lock(mutex_);
    for (std::size_t index = 0; index < std::min(parts - 1, servers_.size()); ++index) {
      if (servers_[index].asleep) servers_[index].posted.notify_one();
    }
  }

  /// Serves the calls, each time taking part `index + 1` first.
  void serve(std::size_t index) {
    running_parts = true;
    Server& server = servers_[index];
    std::uint64_t seen = 0;
    auto posted = [&] {
      std::uint64_t generation = generation_;
      return open(generation) && generation != seen;
    };
    // It watches for calls until `watch_time()` after the last that had a part of its own, or after
    // it was woken: so a run whose steps alternate between few parts and many, as a short update
    // beside a long one, finds it awake at each step of many, rather than wakes it in the kernel,
    // and one whose calls have no part for it, as where the pace shares a kernel's runs out over
    // fewer threads than the pool has, lets it sleep.
    auto watch_from = std::chrono::steady_clock::now();
    for (;;) {
      if (!watch_until(watch_from + watch_time(), posted)) {
        std::unique_lock lock(mutex_);
        server.asleep = true;
        ++servers_asleep_;
        server.posted.wait(lock, posted);
        --servers_asleep_;
        server.asleep = false;
        watch_from = std::chrono::steady_clock::now();
      }
      // The count of looking threads is raised before the call is read again, and the caller
      // closes the call before it reads that count, so either this thread finds the call closed,
      // or the caller waits for it to look no more.
      ++looking_;
      std::uint64_t generation = generation_;
      if (open(generation) && generation != seen) {
        seen = generation;
        // A part of its own that a quicker thread took, as where this one was late to its core,
        // still makes it one that the call had a part for.
        bool own = index + 1 < parts_;
        take_parts(index + 1);
        if (own) watch_from = std::chrono::steady_clock::now();
      }
      --looking_;
    }
  }

  /// Runs the parts of the current call that `claim` gives until none is left.
  void take_parts(std::size_t own) {
    while (std::optional<std::size_t> index = claim(own)) {
      running_parts_at_once = at_once_;
      (*part_)(*index);
      running_parts_at_once = false;
      // A part that has returned waits no more, so the others' waits no longer wait for it.
      if (at_once_ && Presence::of(presence_ -= Presence::one_present).all_waiting()) release();
      // The caller marks itself asleep before it looks at the count again.
      if (--unfinished_ == 0 && caller_asleep_) {
        std::scoped_lock lock(mutex_);
        finished_.notify_one();
      }
    }
  }

  /// Lets every part that waits go on. Only the part that saw them all wait calls it, and none of
  /// them can arrive or return until it has.
  void release() {
    std::uint64_t present = Presence::of(presence_).present;
    whole_ = present == parts_;
    presence_ = present * Presence::one_present;
    ++released_;
    // A part that goes to sleep counts itself before it looks at the round again, and this looks
    // at that count after the round changed, so either it sees the new round or it is woken.
    if (sleepers_ > 0) {
      std::scoped_lock lock(mutex_);
      released_signal_.notify_all();
    }
  }

  /// Part `own` where no thread has claimed it, else the first part left; nothing for a thread
  /// that the call has no part of its own for. A thread that takes the same part of each call
  /// finds what that part read and wrote the call before still in its own cache, as the parts of a
  /// step are the same blocks of sites from step to step.
  std::optional<std::size_t> claim(std::size_t own) {
    if (own >= parts_) return std::nullopt;
    if (!claimed_[own].exchange(true)) return own;
    for (std::size_t index = next_; index < parts_; ++index) {
      if (!claimed_[index] && !claimed_[index].exchange(true)) {
        // Every part before it has been claimed.
        next_ = index + 1;
        return index;
      }
    }
    return std::nullopt;
  }

  std::mutex calls_;  ///< Held by the one call that the pool serves.
  /// Held by a thread that goes to sleep, or that wakes another.
  std::mutex mutex_;
  std::condition_variable finished_;
  std::condition_variable released_signal_;
  /// The current call, written only while it is closed and no thread looks at it.
  const base::FunctionRef<void(std::size_t)>* part_ = nullptr;
  std::size_t parts_ = 0;
  bool at_once_ = false;
  std::vector<std::atomic<bool>> claimed_;  ///< By part of the current call, and longer.
  std::atomic<std::size_t> next_ = 0;       ///< No part before it is left.
  /// Of a call at once, its parts that have not returned and of those the ones that wait.
  alignas(64) std::atomic<std::uint64_t> presence_ = 0;
  /// How many times the parts that waited were let go, watched by those that wait.
  alignas(64) std::atomic<std::uint64_t> released_ = 0;
  std::atomic<std::size_t> sleepers_ = 0;  ///< Parts asleep in a wait; changed under the mutex.
  std::atomic<std::size_t> servers_asleep_ = 0;  ///< Changed under the mutex.
  std::atomic<bool> caller_asleep_ = false;      ///< Changed under the mutex.
  /// Whether no part had returned when the last parts that waited were let go: set before
  /// `released_` changes, and read after.
  std::atomic<bool> whole_ = true;
  /// Two for each call: odd while the next call is being laid out. Watched by every waiting
  /// thread, so it lies apart from what the threads write as they work.
  alignas(64) std::atomic<std::uint64_t> generation_ = 0;
  alignas(64) std::atomic<std::size_t> unfinished_ = 0;  ///< Parts of the call not yet returned.
  /// Threads of the pool that have seen a call open and may still read it.
  alignas(64) std::atomic<std::size_t> looking_ = 0;
  std::vector<Server> servers_;  ///< By thread.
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

std::uint64_t least_waited_work() { return least_shared_work() / 32; }

void run_parts(std::size_t parts, base::FunctionRef<void(std::size_t part)> part) {
  if (parts > 1 && usable_cores() > 1 && !running_parts && pool().run(parts, part, false)) return;
  for (std::size_t index = 0; index < parts; ++index) part(index);
}

bool run_parts_at_once(std::size_t parts, base::FunctionRef<void(std::size_t part)> part) {
  if (parts <= 1) {
    for (std::size_t index = 0; index < parts; ++index) part(index);
    return true;
  }
  return !running_parts && parts <= usable_cores() && pool().run(parts, part, true);
}

bool wait_for_parts() {
  if (!running_parts_at_once) return true;
  auto begun = std::chrono::steady_clock::now();
  bool whole = pool().wait_for_parts();
  time_waited += std::chrono::steady_clock::now() - begun;
  return whole;
}

std::chrono::nanoseconds take_time_waited() { return std::exchange(time_waited, {}); }

}  // namespace platform::os
