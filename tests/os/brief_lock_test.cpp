#include "platform/os/brief_lock.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/pool.h"

namespace platform::os {
namespace {

/// How many times the calling thread has slept in the kernel.
long sleeps_of_this_thread() {
  rusage usage;
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

TEST(BriefLock, ThreadsThatTakeItAtOnceSeeEachOthersWorkAndNeverSleepForIt) {
  // Every thread takes the lock back to back, as the shares of a run do as they start, and adds
  // to a count that is not atomic: a lock that let two in at once would lose some of the adds,
  // and one that put the threads that find it held to sleep would sleep thousands of times.
  std::size_t threads = std::clamp<std::size_t>(usable_cores(), 2, 8);
  constexpr long takes = 20000;
  BriefLock lock;
  long count = 0;
  std::vector<long> sleeps(threads);
  {
    std::vector<std::jthread> takers;
    for (std::size_t thread = 0; thread < threads; ++thread) {
      takers.emplace_back([&, thread] {
        long before = sleeps_of_this_thread();
        for (long take = 0; take < takes; ++take) {
          std::scoped_lock held(lock);
          ++count;
        }
        sleeps[thread] = sleeps_of_this_thread() - before;
      });
    }
  }
  EXPECT_EQ(count, takes * static_cast<long>(threads));
  EXPECT_LT(*std::max_element(sleeps.begin(), sleeps.end()), 20) << "sleeps of one thread";
}

}  // namespace
}  // namespace platform::os
