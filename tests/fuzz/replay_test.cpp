// Replays the seeds of each fuzz target, and the cases kept because they once ended in a fault.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "fuzz/targets/targets.h"
#include "tests/support/scratch.h"

namespace fuzz {

void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

}  // namespace fuzz

namespace {

namespace fs = std::filesystem;

class Replay : public testing::TestWithParam<fuzz::Target> {};

TEST_P(Replay, EveryInputEndsCleanly) {
  const fuzz::Target& target = GetParam();
  std::size_t replayed = 0;
  for (std::string_view kept : {"fuzz/seeds/", "fuzz/cases/"}) {
    fs::path folder = test::source_path(std::string(kept) + std::string(target.name));
    if (!fs::is_directory(folder)) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      SCOPED_TRACE(entry.path().string());
      target.run(test::contents(entry.path().string()));
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0u) << "no seed for " << target.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay, testing::ValuesIn(fuzz::targets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
