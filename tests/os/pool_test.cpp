#include "platform/os/pool.h"

#include <gmock/gmock.h>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace platform::os {
namespace {

/// How often each part ran, after one call of `parts` parts.
std::vector<int> runs_of_each(std::size_t parts) {
  std::vector<std::atomic<int>> runs(parts);
  run_parts(parts, [&](std::size_t part) { ++runs[part]; });
  return {runs.begin(), runs.end()};
}

TEST(Pool, RunsEachPartOnce) {
  EXPECT_GE(usable_cores(), 1U);
  for (std::size_t parts : {0, 1, 2, 7, 64}) {
    EXPECT_EQ(runs_of_each(parts), std::vector<int>(parts, 1)) << parts;
  }
}

TEST(Pool, APartThatSharesWorkRunsItItself) {
  std::vector<std::atomic<int>> inner(4 * 4);
  run_parts(4, [&](std::size_t outer) {
    std::thread::id mine = std::this_thread::get_id();
    run_parts(4, [&](std::size_t part) {
      EXPECT_EQ(std::this_thread::get_id(), mine);
      ++inner[4 * outer + part];
    });
  });
  EXPECT_EQ(std::vector<int>(inner.begin(), inner.end()), std::vector<int>(16, 1));
}

TEST(Pool, CallsFromSeveralThreadsAtOnceEachRunAllTheirParts) {
  std::vector<std::vector<int>> seen(6);
  {
    std::vector<std::jthread> callers;
    for (auto& runs : seen) {
      callers.emplace_back([&runs] {
        for (int round = 0; round < 50; ++round) runs = runs_of_each(9);
      });
    }
  }
  for (const auto& runs : seen) EXPECT_EQ(runs, std::vector<int>(9, 1));
}

TEST(Pool, PartsRunAtOnceWaitForEachOtherAndNotForAPartThatHasReturned) {
  std::size_t parts = usable_cores();
  // Each part writes its own slot, waits, reads every other's, and waits again before the next
  // round overwrites them; the last part returns after the first round, as a failing one does.
  constexpr int rounds = 50;
  std::vector<std::atomic<int>> written(parts);
  std::atomic<int> unseen = 0;
  // By round, whether part 0's first wait found every part there.
  std::vector<bool> whole(rounds + 1);
  ASSERT_TRUE(run_parts_at_once(parts, [&](std::size_t part) {
    for (int round = 1; round <= rounds; ++round) {
      written[part] = round;
      if (part + 1 == parts && parts > 1 && round == 2) return;
      bool all_there = wait_for_parts();
      if (part == 0) whole[round] = all_there;
      for (std::size_t other = 0; other + 1 < parts; ++other) {
        if (written[other] != round) ++unseen;
      }
      wait_for_parts();
    }
  }));
  EXPECT_EQ(unseen, 0);
  EXPECT_EQ(written[0], rounds);
  EXPECT_TRUE(whole[1]);
  EXPECT_EQ(whole[2], parts == 1);
}

TEST(Pool, PartsRunAtOnceThatReturnOneByOneLeaveTheOthersWaitingForEachOther) {
  // Part `p` returns after round `last[p]`, the first part last, so that returns race with the
  // waits of the parts that go on. In each round every part still there sees what every other
  // part still there wrote, and the first wait answers whether any part has returned.
  std::size_t parts = usable_cores();
  constexpr int rounds = 400;
  std::vector<int> last(parts);
  for (std::size_t part = 0; part < parts; ++part) {
    last[part] = rounds - static_cast<int>(part * rounds / (parts + 1));
  }
  std::vector<std::atomic<int>> written(parts);
  std::atomic<int> unseen = 0;
  std::atomic<int> misjudged = 0;
  ASSERT_TRUE(run_parts_at_once(parts, [&](std::size_t part) {
    for (int round = 1; round <= last[part]; ++round) {
      written[part] = round;
      bool all_there = wait_for_parts();
      if (all_there != (round <= last[parts - 1])) ++misjudged;
      for (std::size_t other = 0; other < parts; ++other) {
        if (last[other] >= round && written[other] != round) ++unseen;
      }
      wait_for_parts();
    }
  }));
  EXPECT_EQ(unseen, 0);
  EXPECT_EQ(misjudged, 0);
}

TEST(Pool, APartsTimeWaitedLeavesOutItsOwnWork) {
  // Part 0 works for 50 ms before it waits, and the others wait for it at once.
  using std::chrono::milliseconds;
  std::size_t parts = usable_cores();
  std::vector<std::chrono::nanoseconds> waited(parts);
  ASSERT_TRUE(run_parts_at_once(parts, [&](std::size_t part) {
    take_time_waited();
    if (part == 0) std::this_thread::sleep_for(milliseconds(50));
    wait_for_parts();
    waited[part] = take_time_waited();
  }));
  EXPECT_LT(waited[0], milliseconds(25));
  if (parts > 1) {
    EXPECT_GE(*std::max_element(waited.begin() + 1, waited.end()), milliseconds(25));
  }
  wait_for_parts();  // Outside a call at once, it waits for nothing.
  EXPECT_EQ(take_time_waited(), std::chrono::nanoseconds{});
}

TEST(Pool, PartsThatCannotRunAtOnceAreRefusedWithNoneRun) {
  std::atomic<int> ran = 0;
  EXPECT_FALSE(run_parts_at_once(usable_cores() + 1, [&](std::size_t) { ++ran; }));
  run_parts(2, [&](std::size_t) {
    EXPECT_FALSE(run_parts_at_once(2, [&](std::size_t) { ++ran; }));
    wait_for_parts();  // Outside a call at once, it returns at once.
  });
  EXPECT_EQ(ran, 0);
}

rusage usage() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage;
}

std::chrono::microseconds system_time() {
  rusage spent = usage();
  return std::chrono::seconds(spent.ru_stime.tv_sec) +
         std::chrono::microseconds(spent.ru_stime.tv_usec);
}

void busy_for(std::chrono::microseconds span) {
  auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
  }
}

TEST(Pool, ThreadsThatWaitSpendNoSystemTime) {
  // Short calls with a turn of the caller between them, as the steps of a run are: the threads
  // wait for the slowest part, and then for the next call. The pool's threads are started first,
  // since what starting them costs the system is no cost of waiting.
  run_parts(usable_cores(), [](std::size_t) {});
  auto begun = std::chrono::steady_clock::now();
  std::chrono::microseconds before = system_time();
  for (int call = 0; call < 200; ++call) {
    run_parts(usable_cores(),
              [](std::size_t part) { busy_for(std::chrono::microseconds(part == 0 ? 300 : 100)); });
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  auto spent = std::chrono::duration<double>(system_time() - before).count();
  auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  EXPECT_LT(spent, 0.05 * wall * static_cast<double>(usable_cores()))
      << spent << " s of system time in " << wall << " s";
}

TEST(Pool, ThreadsThatCallsHaveNoPartForSoonStopWatching) {
  // Calls of two parts, back to back, for far longer than a thread watches, as the runs of a
  // kernel that the pace shares out over two threads are: the threads that none of them has a part
  // for sleep soon after the first, and spend next to nothing, rather than watch at every call.
  std::size_t every = usable_cores();
  run_parts(every, [](std::size_t) {});
  auto processor_time = [] {
    rusage spent = usage();
    return std::chrono::seconds(spent.ru_utime.tv_sec + spent.ru_stime.tv_sec) +
           std::chrono::microseconds(spent.ru_utime.tv_usec + spent.ru_stime.tv_usec);
  };
  auto begun = std::chrono::steady_clock::now();
  std::chrono::microseconds before = processor_time();
  for (int call = 0; call < 1000; ++call) {
    run_parts(2, [](std::size_t) { busy_for(std::chrono::microseconds(100)); });
  }
  auto spent = std::chrono::duration<double>(processor_time() - before).count();
  auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  EXPECT_LT(spent, 3 * wall) << spent << " s of processor time in " << wall << " s over " << every
                             << " threads";
}

TEST(Pool, ThreadsThatTakeShortPartsBackToBackDoNotSleepForEachOther) {
  // Calls whose parts take a few microseconds, one after another, as the steps of a short run
  // are: every thread meets the others as each call begins and ends, and none of them may be put
  // to sleep for a lock that another holds, which puts nearly every thread to sleep in every call.
  // A thread that other processes keep off its core past its watch sleeps too, as it should, and
  // on a busy machine that is often; so the test runs in a process of its own whose threads watch
  // for longer than any such wait, and for a pool of one thread for each core, since a pool of
  // more threads than the process has cores sleeps rather than watches, by design. The calls go
  // on for several watches, so that a thread that no longer watched from its last part would
  // sleep at every call.
  constexpr std::chrono::milliseconds watch{200};
  if (!std::getenv("SORVEL_WATCH_FOR")) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    test::Outcome outcome =
        test::run({std::filesystem::read_symlink("/proc/self/exe").string(),
                   "--gtest_filter=Pool.ThreadsThatTakeShortPartsBackToBackDoNotSleepForEachOther"},
                  {.environment = {"SORVEL_THREADS=" + std::to_string(CPU_COUNT(&mask)),
                                   "SORVEL_WATCH_FOR=" +
                                       std::to_string(std::chrono::microseconds(watch).count())}});
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_THAT(outcome.out, testing::HasSubstr("[  PASSED  ] 1 test")) << outcome.out;
    return;
  }
  // Calls of a part for every thread, and calls that alternate between two parts and one for every
  // thread, as the steps of a short update beside a long one do: a thread with no part in one call
  // watches for the next as one with a part does.
  std::size_t every = usable_cores();
  for (std::size_t fewer : {every, std::size_t{2}}) {
    run_parts(every, [](std::size_t) {});
    long before = usage().ru_nvcsw;
    auto until = std::chrono::steady_clock::now() + 3 * watch;
    int calls = 0;
    for (; calls < 2000 || std::chrono::steady_clock::now() < until; ++calls) {
      run_parts(calls % 2 == 0 ? every : fewer,
                [](std::size_t) { busy_for(std::chrono::microseconds(5)); });
    }
    long slept = usage().ru_nvcsw - before;
    EXPECT_LT(slept, calls / 2) << slept << " sleeps in " << calls << " calls of " << every
                                << " and " << fewer << " parts";
  }
}

}  // namespace
}  // namespace platform::os
