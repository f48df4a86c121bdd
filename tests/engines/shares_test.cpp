// How many threads a kernel's runs are shared out over, from the time that its runs took.

#include "sorvel-jit/shares.h"

#include <gtest/gtest.h>

namespace sorvel_jit::engine {
namespace {

using std::chrono::microseconds;

/// A work of so many operations that the counts share it out over every thread.
constexpr std::uint64_t much = std::uint64_t{1} << 40;

/// A pool of sixteen threads, whatever this machine has and whatever the environment asks for.
constexpr Threads sixteen{16, 1'000'000};

TEST(Paces, AStepTooShortToPayForThePoolRunsOnOneThread) {
  Pace pace(false, 10, 0, sixteen);
  EXPECT_EQ(pace.shares(much), sixteen.count);
  // However many operations it counts, a run that took as long as waking the pool runs alone.
  pace.timed(much, 1, microseconds(5));
  EXPECT_EQ(pace.shares(much), 1U);
  // Over a box sixty times the size, it is worth sharing.
  EXPECT_EQ(pace.shares(60 * much), 7U);
  EXPECT_EQ(pace.shares(0), 1U);
}

TEST(Paces, ASlowRunWeighsLessThanAQuickOne) {
  Pace pace(false, 10, 0, sixteen);
  pace.timed(much, 1, microseconds(200));
  pace.timed(much, 1, microseconds(20));
  EXPECT_EQ(pace.shares(much), 1U);
  // A run that another process held up moves the pace a quarter of the way.
  pace.timed(much, 1, microseconds(420));
  EXPECT_EQ(pace.shares(much), 3U);
}

TEST(Paces, AShareThatRepeatsWorkTakesFewerThreads) {
  // Each share repeats a third of the shared work; the time of four blocks counts it four times.
  Pace pace(true, 30, 10, sixteen);
  EXPECT_EQ(pace.shares(much), 4U);
  pace.timed(much, 4, microseconds(1000 * 2));
  EXPECT_EQ(pace.shares(much), 4U);
  // Nor is it cut into smaller blocks, each of which would repeat the work again.
  EXPECT_EQ(pace.blocks(4), 4U);
  EXPECT_EQ(Pace(true, 30, 0).blocks(4), 4 * Pace::blocks_where_passes_differ);
  EXPECT_EQ(Pace(false, 30, 0).blocks(4), 4U);
  EXPECT_EQ(Pace(true, 30, 0).blocks(1), 1U);
}

}  // namespace
}  // namespace sorvel_jit::engine
