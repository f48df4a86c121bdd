// How many threads a kernel's runs are shared out over, from the time that its runs took.

#include "sorvel-jit/shares.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace sorvel_jit::engine {
namespace {

using std::chrono::nanoseconds;

/// So many times the least that a share is worth.
nanoseconds share_times(double count) {
  return std::chrono::duration_cast<nanoseconds>(count * Pace::least_share_time);
}

/// A work of so many operations that the counts share it out over every thread.
constexpr std::uint64_t much = std::uint64_t{1} << 40;

/// A pool of sixteen threads, whatever this machine has and whatever the environment asks for.
constexpr Threads sixteen{16, 1'000'000};

/// A run of `much` on one thread that took `taken`.
Pace::Run alone(nanoseconds taken) { return {much, 1, 1, taken, taken}; }

TEST(Paces, AStepTooShortToPayForThePoolRunsOnOneThread) {
  Pace pace(false, 10, 0, 0, sixteen);
  EXPECT_EQ(pace.shares(much), sixteen.count);
  // However many operations it counts, a run that took as long as waking the pool runs alone.
  pace.timed(alone(share_times(0.1)));
  EXPECT_EQ(pace.shares(much), 1U);
  // Over a box sixty times the size, it is worth sharing.
  EXPECT_EQ(pace.shares(60 * much), 7U);
  EXPECT_EQ(pace.shares(0), 1U);
}

TEST(Paces, ASlowRunWeighsLessThanAQuickOne) {
  Pace pace(false, 10, 0, 0, sixteen);
  pace.timed(alone(share_times(4)));
  pace.timed(alone(share_times(0.4)));
  EXPECT_EQ(pace.shares(much), 1U);
  // A run that another process held up moves the pace a quarter of the way to twice what it
  // was; a machine that stays slower moves it further with each run.
  pace.timed(alone(share_times(8.4)));
  EXPECT_EQ(pace.shares(much), 1U);
  for (int run = 0; run < 5; ++run) pace.timed(alone(share_times(8.4)));
  EXPECT_EQ(pace.shares(much), 2U);
}

TEST(Paces, AShareThatRepeatsWorkTakesFewerThreads) {
  // Each share repeats a third of the shared work; the time of four blocks counts it four times.
  Pace pace(true, 30, 10, 0, sixteen);
  EXPECT_EQ(pace.shares(much), 4U);
  pace.timed({much, 4, 4, share_times(20 * 2), share_times(10)});
  EXPECT_EQ(pace.shares(much), 4U);
  // Nor is it cut into smaller blocks, each of which would repeat the work again.
  EXPECT_EQ(pace.blocks(4, much), 4U);
  EXPECT_EQ(Pace(true, 30, 0, 0).blocks(4, much), 4 * Pace::blocks_where_passes_differ);
  EXPECT_EQ(Pace(false, 30, 0, 0).blocks(4, much), 4U);
  EXPECT_EQ(Pace(true, 30, 0, 0).blocks(1, much), 1U);
}

TEST(Paces, ASmallFixedWorkThatEveryBlockRepeatsStillLetsRowsBeCutSmall) {
  // Each block fills a table of a thousand statements again, as the rows of an escape time read.
  Pace tables(true, 30, 0, 1000, sixteen);
  std::uint64_t rows = 64 * 1000 * 1000;
  EXPECT_EQ(tables.counted_shares(rows), 16U);
  EXPECT_EQ(tables.blocks(16, rows), 16 * Pace::blocks_where_passes_differ);
  // Where the blocks' repeats would be more than a small share of a run, each thread takes one,
  // and where a thread would repeat more than it takes of the run, fewer threads share it.
  EXPECT_EQ(tables.blocks(16, rows / 100), 16U);
  EXPECT_EQ(Pace(true, 30, 0, 1000, {16, 100}).counted_shares(3500), 4U);
}

TEST(Paces, RunsThatTookLongerOnTheClockThanOneThreadTakeHalfAsManyUntilForgotten) {
  Pace pace(false, 10, 0, 0, sixteen);
  std::uint32_t runs = 0;
  auto time = [&](const Pace::Run& run) {
    pace.timed(run);
    ++runs;
  };
  for (std::uint32_t run = 0; run < Pace::runs_weighed; ++run) time(alone(share_times(40)));
  ASSERT_EQ(pace.shares(much), 16U);
  // The shares' own work took what one thread takes, but they waited for cores that other
  // processes held: the first run that weighs them, after the first over the count, took longer
  // than their work together, and judges the count at once.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(pace.shares(much), 16U);
    time({much, 16, 16, share_times(40), share_times(60)});
  }
  EXPECT_EQ(pace.shares(much), 8U);
  // The first run over eight threads wakes those that the run before had no share for, and took
  // longer than one thread; it does not tell what eight threads take.
  time({much, 8, 8, share_times(40), share_times(600)});
  for (std::uint32_t run = 0; run < Pace::runs_weighed; ++run) {
    time({much, 8, 8, share_times(40), share_times(24)});
  }
  // Eight threads were quicker than sixteen, so half as many are tried, and are slower.
  ASSERT_EQ(pace.shares(much), 4U);
  for (std::uint32_t run = 0; run <= Pace::runs_weighed; ++run) {
    time({much, 4, 4, share_times(40), share_times(36)});
  }
  EXPECT_EQ(pace.shares(much), 8U);
  time({much, 8, 8, share_times(40), share_times(24)});
  // One run in which the scheduler held a share back for a slice does not move them.
  time({much, 8, 8, share_times(40), share_times(600)});
  EXPECT_EQ(pace.shares(much), 8U);
  while (runs < Pace::runs_remembered) time({much, 8, 8, share_times(40), share_times(24)});
  // Once forgotten, the count kept is judged again first, and then twice as many are tried.
  for (std::uint32_t run = 0; run < Pace::runs_weighed; ++run) {
    ASSERT_EQ(pace.shares(much), 8U);
    time({much, 8, 8, share_times(40), share_times(24)});
  }
  EXPECT_EQ(pace.shares(much), 16U);
}

/// How long a run of `much` over so many threads takes on the clock, at its `run`-th.
using Clock = std::function<double(std::size_t threads, std::uint32_t run)>;

TEST(Paces, SettleOnTheQuickestCountOfThoseTheyTryOnQuietAndOnBusyCores) {
  // The shares' own work takes 40 shares' time. Each case gives what runs over each count take, in
  // shares' time, and the count that the pace must keep once it has tried the others; and what a
  // run on one thread takes, which is less where its data stays in its own core's caches.
  struct Case {
    const char* machine;
    Clock wall;
    std::size_t settled;
    double alone = 40;
  };
  const Case cases[] = {
      {"quiet cores, where each thread adds a little to wait for",
       [](std::size_t threads, std::uint32_t) { return 40.0 / threads + 0.2 * threads; }, 16},
      {"half the cores held, where more than eight threads wait for a slice, though they are still "
       "quicker than one, and fewer than eight are slower",
       [](std::size_t threads, std::uint32_t) { return threads > 8 ? 30.0 : 40.0 / threads + 6; },
       8},
      {"some cores held, where two runs in three over sixteen threads wait a slice for a share "
       "that the scheduler took off its core and the third finds every core free: their mean is "
       "slower than eight threads, though quicker than one, and the quick ones alone are far "
       "quicker",
       [](std::size_t threads, std::uint32_t run) {
         if (threads > 8) return run % 3 == 0 ? 6.0 : 45.0;
         return 40.0 / threads + 20;
       },
       8},
      {"every core held, where no count is quicker than one thread",
       [](std::size_t, std::uint32_t) { return 60.0; }, 1},
      {"a step that folds on one thread what the others have just written, where every count is "
       "quicker than the shares' work, but slower than one core that folds what it wrote itself",
       [](std::size_t threads, std::uint32_t) { return 36 + 0.2 * threads; }, 1, 30},
      {"the same step, where one core alone is slower than two",
       [](std::size_t threads, std::uint32_t) { return 36 + 0.2 * threads; }, 2, 45},
  };
  for (const Case& machine : cases) {
    Pace pace(false, 10, 0, 0, sixteen);
    std::vector<std::size_t> counts;
    for (std::uint32_t run = 0; run < 200; ++run) {
      std::size_t shares = pace.shares(much);
      counts.push_back(shares);
      nanoseconds wall = share_times(shares == 1 ? machine.alone : machine.wall(shares, run));
      pace.timed({much, shares, shares, share_times(40), wall});
    }
    EXPECT_EQ(std::vector(counts.end() - 100, counts.end()),
              std::vector<std::size_t>(100, machine.settled))
        << machine.machine;
  }
}

TEST(Paces, SettleAgainFromTheCountTheyKeptWhenTheMachineChanges) {
  // The shares' own work takes 40 shares' time, and one thread 40. Each case gives what runs over
  // each count take before the first thousand runs and after, the count that the pace must keep
  // at the end, and the most threads that it may wake once it has forgotten the first runs.
  struct Case {
    const char* machine;
    Clock wall;
    std::size_t settled;
    std::size_t most_tried_again;
  };
  auto quiet = [](std::size_t threads) { return 40.0 / threads + 0.2 * threads; };
  auto half_held = [](std::size_t threads) { return threads > 4 ? 60.0 : 40.0 / threads + 2; };
  const Case cases[] = {
      {"every core held, where each retry wakes one thread more than the one kept",
       [](std::size_t, std::uint32_t) { return 60.0; }, 1, 2},
      {"most cores held at first and freed later, where the count kept climbs to them all",
       [&](std::size_t threads, std::uint32_t run) {
         return run < 1000 ? half_held(threads) : quiet(threads);
       },
       16, 16},
      {"quiet cores at first and most held later, where the count comes down the halves, and a "
       "retry wakes no more than twice the threads kept",
       [&](std::size_t threads, std::uint32_t run) {
         return run < 1000 ? quiet(threads) : half_held(threads);
       },
       4, 8},
  };
  for (const Case& machine : cases) {
    Pace pace(false, 10, 0, 0, sixteen);
    std::size_t shares = 0;
    std::size_t most_tried_again = 0;
    std::uint32_t retries = 0;
    for (std::uint32_t run = 0; run < 8 * Pace::runs_remembered; ++run) {
      std::size_t last = shares;
      shares = pace.shares(much);
      if (run > Pace::runs_remembered) most_tried_again = std::max(most_tried_again, shares);
      if (last == 1 && shares > 1) ++retries;
      nanoseconds wall = share_times(shares == 1 ? 40 : machine.wall(shares, run));
      pace.timed({much, shares, shares, share_times(40), wall});
    }
    EXPECT_EQ(pace.shares(much), machine.settled) << machine.machine;
    EXPECT_EQ(most_tried_again, machine.most_tried_again) << machine.machine;
    if (machine.settled == 1) {
      // One thread kept again is tried again after twice as many runs each time: after the first
      // thousand runs, then after a thousand more, and two thousand more.
      EXPECT_EQ(retries, 3U) << machine.machine;
    }
  }
}

TEST(Paces, TheFirstRunsOfAKernelWhichMeetItsPagesJudgeNoCount) {
  Pace pace(false, 10, 0, 0, sixteen);
  ASSERT_EQ(pace.shares(much), 16U);
  // Its first runs write pages that no run has written, and take far longer than those after.
  for (std::uint32_t run = 0; run < Pace::runs_weighed; ++run) {
    pace.timed({much, 16, 16, share_times(800), share_times(100)});
  }
  for (std::uint32_t run = 0; run < Pace::runs_weighed; ++run) {
    EXPECT_EQ(pace.shares(much), 16U);
    pace.timed({much, 16, 16, share_times(40), share_times(5)});
  }
  // Half as many threads are tried, and are slower than sixteen were after their first runs.
  for (std::uint32_t run = 0; run <= Pace::runs_weighed; ++run) {
    ASSERT_EQ(pace.shares(much), 8U);
    pace.timed({much, 8, 8, share_times(40), share_times(10)});
  }
  EXPECT_EQ(pace.shares(much), 16U);
}

TEST(Paces, AShortSharedRunIsWeighedAgainstOneThreadAgainWhenForgotten) {
  Pace pace(false, 10, 0, 0, sixteen);
  ASSERT_EQ(pace.shares(much), 16U);
  pace.timed({much, 16, 16, share_times(8), share_times(10)});
  // The first run alone finds the data in the caches of the cores that shared it, and is slow;
  // the quickest of a few is believed, and the shares halve down to one thread.
  for (nanoseconds taken : {share_times(24), share_times(8), share_times(8.4)}) {
    EXPECT_EQ(pace.shares(much), 1U);
    pace.timed(alone(taken));
  }
  // A count is judged by the runs after the first, which is slow; here by the first of them, which
  // took longer than the shares' work together.
  for (std::size_t shares : {9U, 5U, 3U, 2U}) {
    for (nanoseconds taken : {share_times(18), share_times(9)}) {
      ASSERT_EQ(pace.shares(much), shares);
      pace.timed({much, shares, shares, share_times(8), taken});
    }
  }
  EXPECT_EQ(pace.shares(much), 1U);
  // Once the shared runs are forgotten, one thread, the count kept, is weighed again, and then
  // twice as many are tried, not the sixteen that the work asks for.
  for (std::uint32_t run = 4 + 4 * 2; run < Pace::runs_remembered; ++run) {
    pace.timed(alone(share_times(8)));
  }
  for (std::uint32_t run = 0; run < Pace::runs_weighed; ++run) {
    EXPECT_EQ(pace.shares(much), 1U);
    pace.timed(alone(share_times(8)));
  }
  EXPECT_EQ(pace.shares(much), 2U);
  // A long run is not weighed alone: one thread would take too long.
  Pace long_run(false, 10, 0, 0, sixteen);
  long_run.timed({much, 16, 16, share_times(320), share_times(20)});
  long_run.timed({much, 16, 16, share_times(320), share_times(20)});
  EXPECT_EQ(long_run.shares(much), 16U);
}

TEST(Paces, ARunAfterAChangeOfCountDoesNotMoveWhatTheWorkIsExpectedToTake) {
  Pace pace(false, 10, 0, 0, sixteen);
  for (std::uint32_t run = 0; run < Pace::runs_weighed; ++run) pace.timed(alone(share_times(22)));
  // A fifth of the work is expected to take 4.4 shares' time on one thread: one share for each.
  ASSERT_EQ(pace.shares(much / 5), 5U);
  // The first run over sixteen threads found the data in another core's cache, and its shares'
  // work took four times as long; the count stays.
  pace.timed({much, 16, 16, share_times(88), share_times(20)});
  EXPECT_EQ(pace.shares(much / 5), 5U);
  // A second such run moves what the work is expected to take by a quarter, which leaves the count
  // asked for; a run whose work took a third as long is believed at once, and moves it.
  pace.timed({much, 16, 16, share_times(88), share_times(20)});
  EXPECT_EQ(pace.shares(much / 5), 5U);
  pace.timed({much, 16, 16, share_times(7.5), share_times(2)});
  EXPECT_EQ(pace.shares(much / 5), 2U);
}

TEST(Paces, SettleOnOneCountWhereTheSharesOwnWorkWandersFromRunToRun) {
  // A quarter of the work, whose shares' own work takes 7 to 13 shares' time from run to run, as
  // where other processes take some of the cores for a while during a run: the count that the
  // work asks for is the same each time, and the pace settles on the quickest of those it tries.
  // Each run over the same count as the run before judges it, and taking longer on the clock than
  // its shares' work together, judges it at once.
  const double wanders[] = {10, 7, 13, 8, 12, 9, 11};
  Pace pace(false, 10, 0, 0, sixteen);
  std::vector<std::size_t> counts;
  for (std::uint32_t run = 0; run < 300; ++run) {
    double busy = wanders[run % std::size(wanders)];
    std::size_t shares = pace.shares(much / 4);
    counts.push_back(shares);
    double wall = shares == 1 ? busy : busy / static_cast<double>(shares) + 0.5 * shares;
    pace.timed({much / 4, shares, shares, share_times(busy), share_times(wall)});
  }
  EXPECT_EQ(std::vector(counts.end() - 100, counts.end()), std::vector<std::size_t>(100, 3));
}

}  // namespace
}  // namespace sorvel_jit::engine
