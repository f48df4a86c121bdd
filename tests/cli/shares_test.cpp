// A step shared out over threads gives the bits of a run pinned to one core, and fails with the
// sentence of its first failing site, in site order, as it does on one thread.

#include <gmock/gmock.h>

#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace sorvel_cli {
namespace {

/// Steps `write` so many times on `engine` with so many threads, each run shared out however
/// small, beside `bindings`.
test::Outcome stepped(std::string_view write, std::string_view bindings, int steps,
                      std::string_view engine, int threads) {
  std::string document = "port big = 9223372036854775807\nstate v = for i in 0..4096 { 1 * i }\n";
  document += "state w = for (i, j) in [64, 64] { i + j }\n" + std::string(bindings);
  document += "while true { " + std::string(write) + " }\nmain = [v[0], w[0, 0]]\n";
  return test::run_sorvel(
      {"run", "-", "--steps", std::to_string(steps), "--strategy", "engine=" + std::string(engine)},
      {.input = document,
       .environment = {"SORVEL_THREADS=" + std::to_string(threads), "SORVEL_SHARE_FROM=0"}});
}

TEST(Shares, AFailingSiteReportsTheSameSentenceOnOneThreadAndOnMany) {
  struct Case {
    std::string_view write;
    std::string_view sentence;
    std::string_view bindings = {};
    int steps = 1;
  };
  // Each has a second failing site in a later share, or a later loop of an earlier share. The
  // last fails in a late share of the derived field that the write reads, in the second step,
  // where the write then fails in an early share.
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
      {"c <- c + 1\n v <- for i in 0..4096 { if i == 10 and c == 1 then v[i] + big else "
       "d[4095 - i] }",
       "inside the field's own box",
       "state c = 0\nd = for i in 0..4096 { v[i + (if i == 3000 and c == 1 then 5000 else 0)] }\n",
       2},
  };
  for (const Case& step : cases) {
    for (std::string_view engine : {"wasm", "bytecode"}) {
      test::Outcome alone = stepped(step.write, step.bindings, step.steps, engine, 1);
      test::Outcome shared = stepped(step.write, step.bindings, step.steps, engine, 15);
      EXPECT_EQ(alone.status, 1) << alone.err;
      EXPECT_THAT(alone.err, testing::HasSubstr(step.sentence)) << engine;
      EXPECT_EQ(shared.err, alone.err) << engine;
    }
  }
}

TEST(Shares, ARunOnOneCoreGivesTheBitsOfARunSharedOverAll) {
  // Rows of unequal cost, a comprehension that the write reads, two fields in one batch, derived
  // fields that the write reads on a torus and along a ring by `mod`, one over a field that the
  // first step sows, and boxes whose last site is the greatest Int, written out and from a port.
  const std::string_view documents[] = {
      "limit = 80\nstate t = 0\nstate picture = for (i, j) in [96, 96] { 0 }\n"
      "escape(cx, cy) = k of (reduce s := (x: 0.0, y: 0.0, k: 0)\n"
      "  while (x of s) * (x of s) + (y of s) * (y of s) <= 4.0 and (k of s) < limit "
      ": { max_iter: limit } {\n"
      "    (x: (x of s) * (x of s) - (y of s) * (y of s) + cx, y: 2.0 * (x of s) * (y of s) + cy, "
      "k: (k of s) + 1)\n  })\n"
      "every none {\n  t <- t + 1\n"
      "  picture <- for (i, j) in [96, 96] { escape(-2.0 + 2.6 * j / 96 + 0.01 * t, "
      "-1.2 + 2.4 * i / 96) }\n}\nmain = [sum(picture), picture[48, 60]]\n",
      "n = 5000\nstate u = for i in 0..n { sin(0.01 * i) }\n"
      "lap = for i in 0..n {\n  in 0..1 { 0.0 }\n  in n - 1..n { 0.0 }\n"
      "  in 1..n - 1 { u[i - 1] + u[i + 1] - 2.0 * u[i] }\n}\n"
      "every none { u <- u + 0.25 * lap }\nmain = [sum(u), u[17]]\n",
      "n = 64\nstate a = for (i, j) in [n, n] { 1.0 }\n"
      "state b = for (i, j) in [n, n] { if i > 20 and i < 30 and j > 20 and j < 30 then 0.5 "
      "else 0.0 }\n"
      "every none {\n  a <- for (i, j) in [n, n] { a[i, j] + 0.2 * (a[mod(i - 1, n), j] "
      "+ a[mod(i + 1, n), j] - 2.0 * a[i, j]) - a[i, j] * b[i, j] * b[i, j] }\n"
      "  b <- for (i, j) in [n, n] { b[i, j] + 0.1 * (b[i, mod(j - 1, n)] + b[i, mod(j + 1, n)] "
      "- 2.0 * b[i, j]) + a[i, j] * b[i, j] * b[i, j] }\n}\nmain = sum(a) + sum(b)\n",
      "n = 96\nstate u = for (i, j) in [n, n] { sin(0.1 * i) * cos(0.07 * j) }\n"
      "v = for (i, j) in [n, n] { u[i, j] * (1.0 - 0.1 * u[i, j] * u[i, j]) }\n"
      "every none { u <- for (i, j) in [n, n] { u[i, j] + 0.1 * (v[mod(i - 1, n), j] "
      "+ v[mod(i + 1, n), j] + v[i, mod(j - 1, n)] + v[i, mod(j + 1, n)] - 4.0 * v[i, j]) } }\n"
      "main = [sum(u), u[3, 95]]\n",
      "n = 5000\nstate u = for i in 0..n { cos(0.003 * i) }\nv = for i in 0..n { u[i] * u[i] }\n"
      "every none { u <- for i in 0..n { u[i] + 0.2 * (v[mod(i - 1, n)] + v[mod(i + 1, n)] "
      "- 2.0 * v[i]) } }\nmain = [sum(u), max(u), u[0]]\n",
      "n = 96\nstate t = 0\nstate u = for (i, j) in [1, 1] { 0.0 }\nv = u * (1.0 - 0.1 * u * u)\n"
      "every none {\n  t <- t + 1\n  u <- if t == 0 then for (i, j) in [n, n] { sin(0.1 * i) * "
      "cos(0.07 * j) }\n    else for (i, j) in [n, n] { u[i, j] + 0.1 * (v[mod(i - 1, n), j] "
      "+ v[i, mod(j + 1, n)] - 2.0 * v[i, j]) }\n}\nmain = [sum(u), u[3, 95]]\n",
      "port big = 9223372036854775807\ngreatest = 9223372036854775807\n"
      "state u = for (i, j) in [(greatest - 63)..=greatest, (greatest - 63)..=greatest] "
      "{ sin(0.1 * (greatest - i)) * cos(0.07 * (greatest - j)) }\n"
      "state w = for i in (greatest - 4095)..=greatest { cos(0.003 * (greatest - i)) }\n"
      "every none {\n  u <- for (i, j) in [(greatest - 63)..=greatest, (greatest - 63)..=greatest] "
      "{ u[i, j] + 0.1 * (if i == greatest or j == greatest then 0.0 else u[i + 1, j + 1] "
      "- u[i, j]) }\n  w <- for i in (big - 4095)..=big { w[i] + 0.2 * (if i == big then 0.0 "
      "else w[i + 1] - w[i]) }\n}\nmain = [sum(u), u[greatest - 1, greatest - 2], sum(w)]\n",
  };
  for (std::string_view document : documents) {
    for (std::string_view engine : {"wasm", "bytecode"}) {
      std::string strategy = "engine=" + std::string(engine);
      std::vector<std::string> pinned = {"taskset", "-c", "0", test::build_path("bin/sorvel")};
      std::vector<std::string> arguments = {"run",      "-",    "--steps",    "6",
                                            "--format", "json", "--strategy", strategy};
      pinned.insert(pinned.end(), arguments.begin(), arguments.end());
      test::Outcome alone = test::run(pinned, {.input = std::string(document)});
      test::Outcome shared = test::run_sorvel(
          arguments, {.input = std::string(document), .environment = {"SORVEL_SHARE_FROM=0"}});
      test::Outcome chosen = test::run_sorvel(arguments, {.input = std::string(document)});
      ASSERT_EQ(alone.status, 0) << alone.err;
      EXPECT_EQ(shared.out, alone.out) << engine << "\n" << document;
      EXPECT_EQ(chosen.out, alone.out) << engine << "\n" << document;
    }
  }
}

}  // namespace
}  // namespace sorvel_cli
