#include "platform/os/pool.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace platform::os
