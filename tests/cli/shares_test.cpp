// A step shared out over threads fails with the sentence of its first failing site, in site order,
// as it does on one thread.

#include <gmock/gmock.h>

#include "tests/support/process.h"

namespace sorvel_cli {
namespace {

/// Steps `write` once on `engine` with so many threads, each run shared out however small.
test::Outcome stepped(std::string_view write, std::string_view engine, int threads) {
  std::string document = "port big = 9223372036854775807\nstate v = for i in 0..4096 { 1 * i }\n";
  document += "state w = for (i, j) in [64, 64] { i + j }\n";
  document += "while true { " + std::string(write) + " }\nmain = [v[0], w[0, 0]]\n";
  return test::run_sorvel(
      {"run", "-", "--steps", "1", "--strategy", "engine=" + std::string(engine)},
      {.input = document,
       .environment = {"SORVEL_THREADS=" + std::to_string(threads), "SORVEL_SHARE_FROM=0"}});
}

TEST(Shares, AFailingSiteReportsTheSameSentenceOnOneThreadAndOnMany) {
  struct Case {
    std::string_view write;
    std::string_view sentence;
  };
  // Each has a second failing site in a later share, or a later loop of an earlier share.
  const Case cases[] = {
      {"v <- for i in 0..4096 { if i == 100 then v[i] + big else v[i + (if i == 4000 then 5000 "
       "else 0)] }",
       "100 + 9223372036854775807 leaves the Int range"},
      {"v <- for i in 0..4096 { if i == 4000 then v[i] + big else v[i + (if i == 100 then 5000 "
       "else 0)] }",
       "inside the field's own box"},
      {"w <- for (i, j) in [64, 64] {\n in [0..32, 0..64] { if i == 31 and j == 63 then w[i, j] + "
       "big else w[i, j] }\n in [32..64, 0..64] { w[i + (if i == 32 and j == 0 then 64 else 0), j] "
       "}\n}",
       "94 + 9223372036854775807 leaves the Int range"},
  };
  for (const Case& step : cases) {
    for (std::string_view engine : {"wasm", "bytecode"}) {
      test::Outcome alone = stepped(step.write, engine, 1);
      test::Outcome shared = stepped(step.write, engine, 15);
      EXPECT_EQ(alone.status, 1) << alone.err;
      EXPECT_THAT(alone.err, testing::HasSubstr(step.sentence)) << engine;
      EXPECT_EQ(shared.err, alone.err) << engine;
    }
  }
}

}  // namespace
}  // namespace sorvel_cli
