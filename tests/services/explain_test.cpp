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

// A binding is compiled from its own formula, with what it reads from other bindings at hand, so
// that the report of a long chain of them grows with the chain.
TEST(Explain, EachBindingTakesTheBindingsThatItReadsFromItsHost) {
  test::Scratch scratch;
  std::string path =
      scratch.write("a.sorv", "state u = for i in 0..4 { 1.0 * i }\nb = u * 2.0\nc = b + u\n");
  test::Outcome check = test::run_sorvel({"check", "--explain", path});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_THAT(check.out, testing::HasSubstr("c: Array<Real, 1>  line 3\n  reads      u\n"
                                            "  cut        b\n  evaluator  f32 f64\n"
                                            "  bytecode   f32 f64\n  wasm       f32 f64\n"));
}

}  // namespace
