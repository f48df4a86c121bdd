// A run gives the evaluator's answers and sentences on every engine: a kernel that stops where the
// evaluator goes on hands it the step, a failure that both share is worded as the evaluator words
// it, a batch that no kernel takes under a named engine is first the document's own fault, and a
// kernel that takes many steps in one call lands the state of the last that completed.

#include <gmock/gmock.h>

#include <span>

#include "base/text.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace sorvel_cli {
namespace {

using testing::HasSubstr;

constexpr std::string_view compiled_engines[] = {"auto", "bytecode", "wasm"};

test::Outcome run_on(std::string_view engine, std::string_view source,
                     std::vector<std::string> words = {"--steps", "1"}) {
  std::vector<std::string> arguments = {"run",  "-",          "--format",
                                        "json", "--strategy", "engine=" + std::string(engine)};
  arguments.insert(arguments.end(), words.begin(), words.end());
  return test::run_sorvel(arguments, {.input = std::string(source)});
}

/// Runs `source` for `steps` on each engine, and on each pinned to one core, to the evaluator's
/// status, output and messages.
void expect_the_evaluators_run(std::string_view source, std::string_view steps,
                               std::span<const std::string_view> engines) {
  std::vector<std::string> words = {"--steps", std::string(steps)};
  test::Outcome evaluated = run_on("interpret", source, words);
  for (std::string_view engine : engines) {
    test::Outcome compiled = run_on(engine, source, words);
    EXPECT_EQ(compiled.status, evaluated.status) << engine;
    EXPECT_EQ(compiled.out, evaluated.out) << engine;
    EXPECT_EQ(compiled.err, evaluated.err) << engine;
    std::vector<std::string> pinned = {
        "taskset",  "-c",   "0",          test::build_path("bin/sorvel"), "run", "-",
        "--format", "json", "--strategy", "engine=" + std::string(engine)};
    pinned.insert(pinned.end(), words.begin(), words.end());
    EXPECT_EQ(test::run(pinned, {.input = std::string(source)}).out, evaluated.out)
        << engine << " on one core";
  }
}

/// Runs each source for 40 steps on bytecode and wasm to the evaluator's end. A named engine that
/// cannot run an update says so, where the evaluator says nothing, so each update must compile.
void expect_named_engines_run(std::span<const std::string_view> sources) {
  constexpr std::string_view named_engines[] = {"bytecode", "wasm"};
  for (std::string_view source : sources) {
    SCOPED_TRACE(source);
    expect_the_evaluators_run(source, "40", named_engines);
  }
}

TEST(Engines, AFailureThatTheEvaluatorSharesIsItsSentence) {
  struct Case {
    std::string_view write;
    std::string_view sentence;
  };
  const Case cases[] = {
      {"m <- big + 100", "leaves the Int range"},
      {"m <- div(7, zero)", "must take a nonzero divisor"},
      {"u <- for i in 0..4 { u[i + 4 + zero] }", "site 4 is outside this field's box"},
      {"m <- reduce s := zero while s >= 0 : { max_iter: 5 } { s + 1 }", "`max_iter` reached"},
      {"m <- floor(0.0 * zero / (0.0 * zero))", "this call's argument is NaN"},
      {"mm <- inv(mat(vec(1.0 * zero, 0.0), vec(0.0, 1.0)))", "this matrix is singular"},
      {"m <- if zero > 0 then 1 else refuse(\"not yet\")", "not yet"},
  };
  for (const Case& step : cases) {
    std::string source =
        "port zero = 0\nport big = 9223372036854775807\nstate m = 0\n"
        "state mm = mat(vec(1.0, 0.0), vec(0.0, 1.0))\nstate u = for i in 0..4 { 1.0 * i }\n";
    source += "while true { " + std::string(step.write) + " }\nmain = m\n";
    test::Outcome evaluated = run_on("interpret", source);
    EXPECT_EQ(evaluated.status, 1) << step.write;
    EXPECT_THAT(evaluated.err, HasSubstr(step.sentence)) << step.write;
    for (std::string_view engine : compiled_engines) {
      EXPECT_EQ(run_on(engine, source).err, evaluated.err) << engine;
    }
  }
}

TEST(Engines, AKernelThatStopsWhereTheEvaluatorGoesOnHandsItTheStep) {
  struct Case {
    std::string_view engines;
    std::string_view source;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      // A kernel divides in the carrier, which rounds this numerator; the evaluator divides
      // exactly.
      {"auto bytecode wasm",
       "port n = 1\nstate t = 0\nq: Real = n / (t + 1)\nstate out = 0.0\n"
       "while t < 1 {\n  out <- q\n  t <- t + 1\n}\nmain = out\n",
       {"--set", "n=9007199254740993"}},
      // The device carries an Int in 32 bits.
      {"device", "state n = 2147483647\nevery none { n <- n + 1 }\nmain = n\n", {"--steps", "2"}},
  };
  for (const Case& tried : cases) {
    test::Outcome evaluated = run_on("interpret", tried.source, tried.words);
    EXPECT_EQ(evaluated.status, 0) << evaluated.err;
    for (std::string_view engine : base::words(tried.engines)) {
      test::Outcome compiled = run_on(engine, tried.source, tried.words);
      EXPECT_EQ(compiled.status, 0) << compiled.err;
      EXPECT_EQ(compiled.out, evaluated.out) << engine;
      EXPECT_THAT(compiled.err, HasSubstr("its kernel stops where the evaluator goes on"))
          << engine;
    }
  }
}

TEST(Engines, ANamedEngineGivesTheDocumentsOwnFaultBeforeItsOwnRefusal) {
  std::string_view source =
      "state u = for i in 0..4 { 1.0 }\nwhile true { u <- for p in space(u) { 2.0 * p } }\n"
      "main = u\n";
  test::Outcome evaluated = run_on("interpret", source);
  EXPECT_THAT(evaluated.err, HasSubstr("between Real and Site<1>"));
  for (std::string_view engine : {"bytecode", "wasm"}) {
    test::Outcome compiled = run_on(engine, source);
    EXPECT_EQ(compiled.status, 1) << engine;
    EXPECT_EQ(compiled.err, evaluated.err) << engine;
  }
}

TEST(Engines, AProductKeepsItsDeclaredFiberAndItsTruths) {
  // Two fibers of one shape are two kinds, and a Bool component is held in the carrier.
  std::string_view source =
      "fiber A = (mass: Real, heat: Real)\nfiber B = (mass: Real, heat: Real)\n"
      "fiber P = (m: Real, on: Bool)\nstate a = A(1.0, 2.0)\nstate b = B(1.0, 2.0)\n"
      "state p = P(1.0, true)\nstate ps = for i in 0..4 { P(1.0 * i, i > 1) }\nwhile true {\n"
      "  a <- a but (heat: 3.0)\n  b <- b but (heat: 4.0)\n  p <- P(m of p + 1.0, not (on of p))\n"
      "  ps <- for i in 0..4 { P(m of ps[i], not (on of ps[i])) }\n}\nmain = [a, b, p, ps]\n";
  test::Outcome evaluated = run_on("interpret", source);
  EXPECT_EQ(evaluated.status, 0) << evaluated.err;
  EXPECT_THAT(evaluated.out, HasSubstr("\"elem\": \"B\""));
  for (std::string_view engine : compiled_engines) {
    test::Outcome compiled = run_on(engine, source);
    EXPECT_EQ(compiled.err, "") << engine;
    EXPECT_EQ(compiled.out, evaluated.out) << engine;
  }
}

TEST(Engines, StatesOfEveryFiberTakeManyStepsInOneCallToTheEvaluatorsAnswer) {
  struct Case {
    std::string_view source;
    std::string_view steps;
  };
  const Case cases[] = {
      // Three Reals, one of them read through a name of the step.
      {"state x = 1.0\nstate y = 0.0\nstate z = 0.0\nevery none {\n  hx := x + 0.005 * (-y - z)\n"
       "  x <- x + 0.01 * (-(y + 0.005 * x) - z)\n  y <- y + 0.01 * (hx + 0.2 * y)\n"
       "  z <- z + 0.01 * (0.2 + z * (hx - 5.7))\n}\nmain = [x, y, z]\n",
       "3000"},
      // A vector stepped by a function of a vector, and a Complex.
      {"state p = vec(1.0, 1.0, 1.0)\nslope(q: Vector<Real, 3>) = vec(10.0 * ((1 of q) - (0 of "
       "q)), "
       "(0 of q) * (28.0 - (2 of q)) - (1 of q), (0 of q) * (1 of q) - 8.0 / 3.0 * (2 of q))\n"
       "every none { p <- p + 0.0001 * slope(p) }\nmain = p\n",
       "3000"},
      {"state w = complex(0.3, 0.1)\nevery none { w <- w * w * 0.5 + complex(0.2, 0.4) }\n"
       "main = [re of w, im of w]\n",
       "3000"},
      // A product of an Int and a Real beside a matrix, and a Bool beside an Int.
      {"fiber Walk = (count: Int, at: Real)\nstate k = Walk(0, 1.0)\n"
       "state turn = mat(vec(0.6, -0.8), vec(0.8, 0.6))\nevery none {\n"
       "  k <- Walk(count of k + 3, at of k * 0.999 + 1.0)\n"
       "  turn <- turn * mat(vec(0.6, -0.8), vec(0.8, 0.6))\n}\nmain = [count of k, at of k, "
       "turn]\n",
       "3000"},
      {"state on = false\nstate t = 0\nevery none { on <- not on, t <- t + 1 }\nmain = [on, t]\n",
       "3001"},
      // A product that holds a Bool that flips at every step.
      {"fiber P = (m: Real, on: Bool)\nstate p = P(1.0, true)\n"
       "every none { p <- P(m of p * 0.5 + 1.0, not (on of p)) }\nmain = p\n",
       "3001"},
      // It reaches a state that each step writes again, and its guard turns false.
      {"state q = vec(0.0, 10.0)\n"
       "every none { q <- vec(min((0 of q) + 1.0, 4.0), max((1 of q) - 1.0, 6.0)) }\nmain = q\n",
       "3000"},
      {"fiber Tank = (level: Real, full: Bool)\nstate f = Tank(0.0, false)\n"
       "every none { f <- Tank(min(level of f + 1.0, 4.0), level of f >= 3.0) }\nmain = f\n",
       "3000"},
      {"state r = vec(0.0, 1.0)\nwhile (0 of r) < 1.0 { r <- r + vec(0.003, (1 of r) * 0.001) }\n"
       "main = r\n",
       "3000"},
      // A vector read inside a loop of the step, as long as a port says, beside an Int.
      {"port n = 50\nstate p = vec(1.0, 0.5)\nstate t = 0\nevery none {\n"
       "  p <- vec((1 of p) * 0.9, (0 of p) * 0.9 + sum(for i in 0..n { (0 of p) * 0.0001 * i }))\n"
       "  t <- t + 1\n}\nmain = [p, t]\n",
       "3000"},
      // Ports, their product and a quotient of constants, which no step changes.
      {"port a = 0.25\nport b = 4.0\nstate x = 1.0\n"
       "every none { x <- x * 0.5 + a * b - 8.0 / 3.0 * a }\nmain = x\n",
       "3000"},
      // A division by a port that is zero fails at the first step, which leaves both states as
      // they were.
      {"port d = 0\nstate t = 7\nstate x = 1.0\n"
       "every none { x <- x * 0.5, t <- t + div(10, d) }\nmain = [x, t]\n",
       "3000"},
      // Under a branch that the 15th step first takes, the same division fails there.
      {"port d = 0\nstate t = 7\nstate x = 1.0\nevery none {\n  x <- x * 0.5\n"
       "  t <- if t > 20 then t + div(10, d) else t + 1\n}\nmain = [x, t]\n",
       "3000"},
      // The 39th step fails, and the run ends on the state that the 38th left.
      {"fiber Walk = (count: Int, at: Real)\nstate k = Walk(1, 1.0)\n"
       "every none { k <- Walk(count of k * 3, at of k + 0.5) }\nmain = k\n",
       "3000"},
      // The 39th step fails after it has written the Complex, which keeps what the 38th wrote.
      {"state w = complex(1.0, 2.0)\nstate k = 1\nevery none {\n"
       "  w <- w * complex(0.5, 1.0)\n  k <- k * 3\n}\nmain = [re of w, im of w, k]\n",
       "3000"},
      // Lists that an `each` writes, an item for each index of a List written whole or of a range
      // of constants, and a choice of two; the Int List leaves the Int range at the 40th step.
      {"state prey = [1.0, 1.2, 0.8, 1.1]\nstate hunters = [0.5, 0.4, 0.6, 0.5]\nevery none {\n"
       "  prey <- each k in [0, 1, 2, 3] { prey[k] * (1.0 - 0.01 * hunters[mod(k + 3, 4)]) }\n"
       "  hunters <- each k in [0, 1, 2, 3] { hunters[k] * (0.99 + 0.01 * prey[k]) }\n}\n"
       "main = [prey, hunters]\n",
       "3000"},
      {"state w = [vec(1.0, 0.0), vec(0.0, 1.0), vec(-1.0, 0.5)]\nevery none {\n"
       "  w <- each k in 1..4 { 0.9 * w[k - 1] + 0.1 * w[mod(k, 3)] + vec(0.001 * k, 0.0) }\n}\n"
       "main = w\n",
       "3000"},
      {"state t = 0\nstate c = [1, 2]\nstate q = [1.0, 2.0, 3.0]\nevery none {\n  t <- t + 1\n"
       "  c <- each k in 0..2 { 3 * c[1 - k] + k }\n"
       "  q <- if t < 20 then each k in [2, 1, 0] { q[k] * 0.75 }\n"
       "    else each k in 0..3 { q[k] + 0.5 }\n}\nmain = [t, c, q]\n",
       "3000"},
      // Colours stepped by their channels, which a read gives encoded: one turned, one whose
      // blue falls into the encoding's linear part, and a row of colours read beside their
      // neighbours.
      {"state c = rgba(0.9, 0.3, 0.1, 0.8)\nevery none {\n"
       "  c <- rgba(0.8 * r of c + 0.3 * g of c - 0.1 * b of c, 0.2 * r of c + 0.8 * g of c, "
       "0.99 * b of c, 0.999 * a of c)\n}\nmain = [r of c, g of c, b of c, a of c]\n",
       "3000"},
      {"state a = rgb(1.0, 0.2, 0.0)\nstate b = hex(\"#2050e0\")\nevery none {\n"
       "  a <- mix(rgb(g of b, b of a, r of a), b, 0.1)\n  b <- rgb(r of a, g of b, 0.9 * b of "
       "b)\n}\n"
       "main = [a, b]\n",
       "3000"},
      {"state row = for i in 0..2048 { rgb(0.0004 * i, 0.5, 1.0 - 0.0004 * i) }\nevery none {\n"
       "  row <- for i in 0..2048 { rgb(0.9 * r of row[i] + 0.1 * b of row[mod(i + 1, 2048)], "
       "g of row[i], b of row[i]) }\n}\nmain = row[7]\n",
       "300"},
      // Lists that an `each` writes by walking a state's items: eight Reals and one vector, and
      // Ints whose 39th step leaves the Int range.
      {"state xs = [1.0, 2.0, 3.0, -4.0, 0.5, 0.25, 8.0, -0.125]\nstate p = [vec(1.0, 0.0)]\n"
       "every none {\n  xs <- each x in xs { 0.9 * x + 0.1 * xs[0] }\n"
       "  p <- each q in p { vec(0.6 * (0 of q) - 0.8 * (1 of q), 0.8 * (0 of q) + 0.6 * (1 of q)) "
       "}\n"
       "}\nmain = [xs, p]\n",
       "3000"},
      {"state ks = [1, -2, 3]\nevery none { ks <- each k in ks { 3 * k + 1 } }\nmain = ks\n",
       "3000"},
  };
  for (const Case& tried : cases) {
    SCOPED_TRACE(tried.source);
    expect_the_evaluators_run(tried.source, tried.steps, compiled_engines);
  }
}

TEST(Engines, JoinedAndSlicedListsAndMaskedFoldsRunCompiledToTheEvaluatorsEnd) {
  const std::string_view sources[] = {
      // Delay lines: a sample pushed onto the front inline and by a function, a List of vectors,
      // a shift toward the front, and two parts of an Int List swapped.
      "push(line, v) = [v] <> line[0..len(line) - 1]\nstate t = 0.0\n"
      "state taps = [0.0, 0.0, 0.0]\nstate trail = [vec(0.0, 0.0), vec(0.0, 0.0)]\n"
      "state back = [1.0, 2.0, 3.0]\nstate ks = [1, 2, 3]\nevery none {\n  t <- t + 0.5\n"
      "  taps <- [sin(t)] <> taps[0..2]\n  trail <- push(trail, vec(t, -t))\n"
      "  back <- back[1..] <> [0.5 * back[0]]\n  ks <- ks[1..] <> ks[..1]\n}\n"
      "main = [taps, trail, back, ks]\n",
      // A slice past the end of a List that shrinks at every step.
      "state q = [1.0, 2.0]\nevery none { q <- q[1..=len(q) - 1] }\nmain = q\n",
      // Reductions of a selection by a mask, in a function and in a comprehension.
      "above(f, level) = mean(f[f > level])\nstate u = for i in 0..6 { 1.0 * i - 2.5 }\n"
      "state r = [0.0, 0.0, 0.0, 0.0]\nstate ns = for i in 0..3 { 0 }\nevery none {\n"
      "  u <- u * 0.9 + 0.05\n  r <- [sum(u[u > 0.0]), above(u, 0.2), min(u[u > 0.0]), "
      "max(u[u < 1.0])]\n  ns <- for i in 0..3 { len(u[u > 1.0 * i - 1.0]) }\n}\n"
      "main = [r, ns]\n",
      // The mean of a selection that comes to hold no site, and a mask of another box.
      "state v = for i in 0..3 { 1.0 * i }\nstate m = 0.0\n"
      "every none { v <- v - 1.0, m <- mean(v[v > 0.0]) }\nmain = m\n",
      "state t = 0\nstate w = for i in 0..3 { 1.0 * i }\nstate r = for i in 0..3 { 1.0 }\n"
      "state s = 0.0\nevery none {\n  t <- t + 1\n"
      "  w <- if t > 1 then for i in 0..2 { 1.0 * i } else w\n  s <- sum(r[w > 0.5])\n}\n"
      "main = [t, s]\n",
  };
  expect_named_engines_run(sources);
}

TEST(Engines, TablesReadAtComputedColumnsAndSolvedSystemsRunCompiledToTheEvaluatorsEnd) {
  const std::string_view sources[] = {
      // A rule of two cells' states, inline and by a function, and a column that falls before the
      // row's first at the third step.
      "rule = [[0, 1, 2], [2, 0, 1], [1, 1, 0]]\nnext(a, b) = rule[a][b]\n"
      "state c = for i in 0..16 { mod(i * i * 5 + i, 3) }\nstate t = 0\nevery none {\n"
      "  c <- for i in 0..16 { next(c[i], rule[c[mod(i + 1, 16)]][c[mod(i + 15, 16)]]) }\n"
      "  t <- t + rule[c[0]][t - c[0]]\n}\nmain = [c, t]\n",
      // Systems of a plate's sites whose pivots change rows, and one that turns singular.
      "state x = for (i, j) in [4, 3] { vec(0.1 * i, 0.2 * j) }\nstate s = 1.0\n"
      "state z = vec(1.0, 1.0)\nevery none {\n  x <- for (i, j) in [4, 3] { solve(mat(vec(0.1 * "
      "i, 1.0 + j), vec(2.0, 0 of x[i, j])), x[i, j] + vec(1.0, -1.0)) }\n  s <- s - 0.25\n"
      "  z <- solve(mat(vec(s, 1.0), vec(0.0, 1.0)), z)\n}\nmain = [x, z]\n",
  };
  expect_named_engines_run(sources);
}

}  // namespace
}  // namespace sorvel_cli
