#include <gmock/gmock.h>

#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

TEST(Explain, CheckSaysHowEachBindingAndUpdateWouldBeCompiled) {
  test::Scratch scratch;
  std::string path = scratch.write(
      "a.sorv", "port k = 2.0\nstate t = 0.0\nb = k * t\nevery none { t <- t + b }\n");
  test::Outcome check = test::run_sorvel({"check", "--explain", path});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_THAT(check.out, testing::MatchesRegex("k: Real  line 1\nt: Real  line 2\n"
                                               "b: Real  line 3\n  reads      k, t\n.*"
                                               "update of t: Real  line 4\n  reads      k, t\n"
                                               "  evaluator  f32 f64\n.*\nok: .*"));
}

}  // namespace
