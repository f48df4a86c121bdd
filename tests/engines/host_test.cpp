#include "sorvel-jit/host/kernels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <iterator>
#include <set>

#include "platform/os/interrupt.h"
#include "platform/os/pool.h"
#include "sorvel-jit/engine.h"
#include "sorvel-jit/host/stepper.h"
#include "sorvel-jit/nodes.h"
#include "sorvel/kernel/lower/fail_codes.h"
#include "tests/support/document.h"
#include "tests/support/process.h"

namespace sorvel_jit::host {
namespace {

using testing::HasSubstr;

struct Running : test::Document {
  explicit Running(std::string_view source, Engine engine = Target::Bytecode,
                   std::optional<Width> precision = std::nullopt)
      : Document(source), kernels(engine, precision, elaborated.agents.size()) {
    EXPECT_THAT(messages, testing::IsEmpty());
    evaluator.width = run_width(precision).value();
  }

  /// "fired", "held", or the failure.
  std::string step(std::size_t update = 0) {
    auto step = kernels.step(graph, elaborated.symbols, elaborated.agents, evaluator, update);
    return !step ? step.error() : *step == Step::Fired ? "fired" : "held";
  }

  /// A stepper of the first update alone, at f64.
  Result<Stepper> stepper(Target target) {
    return Stepper::compile(graph, elaborated.symbols, elaborated.agents, 0,
                            Realization::faithful(target, Width::F64), evaluator);
  }

  /// Of the realized batches, in the order of their updates.
  sorvel_eval::table::Batch batch(std::size_t position = 0) const {
    return kernels.batches(elaborated.agents, {}).at(position);
  }

  Kernels kernels;
};

constexpr std::string_view halving = R"(state u = for i in 0..4 { 8.0 * i }
state n = 0
while n < 9 { u <- 0.5 * u, n <- n + 1 }
)";

TEST(Kernels, ReportsWhatRan) {
  Running run(halving, automatic);
  EXPECT_TRUE(run.kernels.batches(run.elaborated.agents, {}).empty());
  while (run.step() == "fired") continue;
  auto batch = run.batch();
  EXPECT_EQ(batch.name, "u, n");
  EXPECT_EQ(batch.runs, 9);
  EXPECT_EQ(batch.precision, "f64");
  EXPECT_EQ(batch.compiled.value().engine(), "bytecode");
  EXPECT_EQ(batch.note(), base::format("{} bytes", batch.compiled->bytes));
}

TEST(Kernels, AutoWeighsTheStepsThatARunExpects) {
  // Bytecode takes about 100 ns for each of these steps, far more than their few operations tell,
  // and the module some 12 ms to compile and 8 ns a step: it repays itself after some 100,000
  // steps.
  constexpr std::string_view lorenz = R"(state x = 1.0
state y = 1.0
state z = 1.0
every none {
  x <- x + 0.01 * (10.0 * (y - x))
  y <- y + 0.01 * (x * (28.0 - z) - y)
  z <- z + 0.01 * (x * y - 8.0 / 3.0 * z)
}
)";
  for (auto [steps, engine] : {std::pair(10'000, "bytecode"), std::pair(1'000'000, "wasm")}) {
    Running run(lorenz, automatic);
    run.kernels.expect_steps(steps);
    EXPECT_EQ(run.step(), "fired");
    EXPECT_EQ(run.batch().compiled.value().engine(), engine) << steps;
  }
}

TEST(Kernels, AutoCompilesTheModuleBeforeTheFirstStepWhereTheBoxAndTheStepsRepayIt) {
  // A stencil with an `if` at its rim, whose step is weighed from the box that it writes and the
  // steps that the run expects, before any step is counted. At 8² over 100,000 steps bytecode
  // takes some 0.4 s, and the module under 0.1 s to compile: it is taken at once. Over 10,000
  // steps it stays on bytecode, as does a box of 256² over two steps. The box of 8² is never
  // shared out over threads.
  struct Case {
    int side;
    std::uint64_t expected_steps;
    std::string_view engine;
  };
  constexpr Case cases[] = {
      {8, 100'000, "wasm"},
      {8, 10'000, "bytecode"},
      {256, 2, "bytecode"},
  };
  for (const Case& row : cases) {
    std::string source = base::format(R"(n = {}
state u = for (i, j) in [n, n] {{ 0.001 * i * j }}
laplacian(f, i, j) =
  if i == 0 or j == 0 or i == n - 1 or j == n - 1 then 0.0
  else f[i - 1, j] + f[i + 1, j] + f[i, j - 1] + f[i, j + 1] - 4.0 * f[i, j]
every none {{ u <- for (i, j) in [n, n] {{ u[i, j] + 0.1 * laplacian(u, i, j) }} }}
)",
                                      row.side);
    Running run(source, automatic);
    run.kernels.expect_steps(row.expected_steps);
    EXPECT_EQ(run.step(), "fired");
    EXPECT_EQ(run.batch().compiled.value().engine(), row.engine)
        << row.side << "² over " << row.expected_steps << " steps";
  }
}

TEST(Kernels, AutoKeepsOnBytecodeAUnitWhoseModuleIsDear) {
  // Fields too small to be shared out, over as many steps. A step of life costs bytecode twice as
  // much as one of the plain update, but its module, whose loops check Int sums, some four times
  // as much to compile: bytecode repays the plain update's module, and not life's.
  constexpr std::string_view plain = R"(n = 32
state u = for (i, j) in [n, n] { 0.001 * i * j }
every none { u <- for (i, j) in [n, n] { 0.9 * u[i, j] + 0.1 * u[j, i] + 0.01 * u[i, j] * u[j, i] } }
)";
  constexpr std::string_view life = R"(n = 32
state cells = for (i, j) in [n, n] { if mod(i * 31 + j * 17, 7) < 3 then 1 else 0 }
every none {
  cells <- for (i, j) in [n, n] {
    up := mod(i - 1, n)
    down := mod(i + 1, n)
    left := mod(j - 1, n)
    right := mod(j + 1, n)
    k := cells[up, left] + cells[up, j] + cells[up, right] + cells[i, left] + cells[i, right]
      + cells[down, left] + cells[down, j] + cells[down, right]
    if k == 3 or (k == 2 and cells[i, j] == 1) then 1 else 0
  }
}
)";
  for (auto [source, engine] : {std::pair(plain, "wasm"), std::pair(life, "bytecode")}) {
    Running run(source, automatic);
    run.kernels.expect_steps(1000);
    // The choice is weighed again once bytecode has counted a step.
    EXPECT_EQ(run.step(), "fired");
    EXPECT_EQ(run.step(), "fired");
    EXPECT_EQ(run.batch().compiled.value().engine(), engine) << source;
  }
}

TEST(Kernels, AutoTakesTheStepsLeftFromACounterThatItsGuardBounds) {
  // The update repays its module over some hundreds of steps. Where its guard holds a counter on
  // one side of a bound that it moves the counter toward, the steps left are those that the
  // counter allows, whether or not the run's length is known.
  struct Case {
    std::string_view guard;
    std::string_view count;
    std::uint64_t expected_steps;
    std::string_view engine;
  };
  constexpr Case cases[] = {
      {"tick < steps", "tick <- tick + 1", 100'000, "bytecode"},
      {"ready and tick < steps", "tick <- tick + 1", 100'000, "bytecode"},
      {"100000 > tick", "tick <- 1 + tick", 100'000, "wasm"},
      {"tick <= 100000", "tick <- tick + 1", 0, "wasm"},
      {"tick < 100000", "tick <- tick + 1", 20, "bytecode"},
      {"tick < 100000", "tick <- tick + 5000", 100'000, "bytecode"},
      {"t < 0.01", "t <- t + dt", 100'000, "bytecode"},
      {"t < 100.0", "t <- t + dt", 0, "wasm"},
      {"left > 0", "left <- left - 1", 0, "wasm"},
      {"0 < left", "left <- left - 10000", 100'000, "bytecode"},
      {"tick < limit and t < 0.01", "tick <- tick + 1\n  limit <- limit + 1\n  t <- t + dt",
       100'000, "bytecode"},
      // With no bound that it can read, the length of the run tells, and else the steps so far.
      {"tick < steps or ready", "tick <- tick + 1", 100'000, "wasm"},
      {"tick < steps", "tick <- 2 * tick", 100'000, "wasm"},
      {"tick < steps", "tick <- tick - 1", 100'000, "wasm"},
      {"tick < limit", "tick <- tick + 1\n  limit <- limit + 1", 100'000, "wasm"},
      {"tick < steps or ready", "tick <- tick + 1", 0, "bytecode"},
  };
  for (const Case& row : cases) {
    std::string source = base::format(R"(n = 32
steps = 10
dt = 0.001
state ready = true
state tick = 0
state t = 0.0
state left = 100000
state limit = 10
state u = for (i, j) in [n, n] {{ 0.001 * i * j }}
while {} {{
  u <- for (i, j) in [n, n] {{ 0.9 * u[i, j] + 0.1 * u[j, i] + 0.01 * u[i, j] * u[j, i] }}
  {}
}}
)",
                                      row.guard, row.count);
    Running run(source, automatic);
    run.kernels.expect_steps(row.expected_steps);
    EXPECT_EQ(run.step(), "fired");
    EXPECT_EQ(run.step(), "fired");
    EXPECT_EQ(run.batch().compiled.value().engine(), row.engine) << row.guard << " " << row.count;
  }
}

TEST(Kernels, AutoMovesOnlyWhatKeepsFiringWhereAGuardMayHoldItAfterOneStep) {
  // Each update would repay the module over the steps of the run. Each writes a constant to the
  // port that its guard reads, so may fire only once: the first sows `u` once and stays on
  // bytecode; the second moves once it has fired twice in a row.
  constexpr std::string_view source = R"(n = 64
state ready = false
state u = for (i, j) in [n, n] { 0.0 }
while not ready {
  u <- for (i, j) in [n, n] { sin(0.05 * i) * cos(0.03 * j) }
  ready <- true
}
while ready {
  u <- for (i, j) in [n, n] { 0.9 * u[i, j] + 0.1 * u[j, i] + 0.01 * u[i, j] * u[j, i] }
  ready <- true
}
)";
  Running run(source, automatic);
  run.kernels.expect_steps(4000);
  auto engines = [&] {
    return run.batch(0).compiled.value().engine() + " " + run.batch(1).compiled.value().engine();
  };
  ASSERT_EQ(run.step(0), "fired");
  for (std::string_view expected : {"bytecode bytecode", "bytecode bytecode", "bytecode wasm"}) {
    EXPECT_EQ(run.step(1), "fired");
    EXPECT_EQ(engines(), expected);
    EXPECT_EQ(run.step(0), "held");
  }
}

TEST(Kernels, ReusesTwoBuffersButNeverOneThatIsHeld) {
  Running run(halving);
  auto plane = [&] { return run.evaluator.port("u")->as_array().plane().data(); };
  std::set<const void*> planes;
  for (int step = 0; step < 4; ++step) {
    ASSERT_EQ(run.step(), "fired");
    planes.insert(plane());
  }
  EXPECT_EQ(planes.size(), 2);

  Value kept = *run.evaluator.port("u");
  std::string before = kept.fmt();
  while (run.step() == "fired") EXPECT_NE(plane(), kept.as_array().plane().data());
  EXPECT_EQ(kept.fmt(), before);
}

TEST(Kernels, AStateThatTakesTheOldValueOfAnotherTakesItsBuffersAndThreeTurnRound) {
  for (Engine engine : {Target::Bytecode, Target::Wasm}) {
    SCOPED_TRACE(sorvel::kernel::spec::target_name(*engine));
    Running run(R"(state u = for i in 0..64 { 1.0 * i }
state before = for i in 0..64 { 0.0 }
while true {
  u <- for i in 0..64 { 2.0 * u[i] - before[i] }
  before <- u
})",
                engine);
    auto plane = [&](std::string_view port) {
      return run.evaluator.port(port)->as_array().plane().data();
    };
    // The first steps free what compiling the kernel allocated, which may fill the heap's cache of
    // freed blocks of a plane's size, so that a buffer let go of then is not the next one given
    // out; the buffers are counted once the steps have run a while.
    std::set<const void*> planes;
    for (int step = 0; step < 14; ++step) {
      Value old = *run.evaluator.port("u");
      ASSERT_EQ(run.step(), "fired");
      EXPECT_EQ(plane("before"), old.as_array().plane().data());
      EXPECT_NE(plane("u"), plane("before"));
      if (step >= 8) planes.insert(plane("u"));
    }
#ifndef __SANITIZE_ADDRESS__
    // The buffer that `before` lets go of comes back as the next that `u` writes; the address
    // sanitizer holds freed memory back from the next allocation, so there it is another.
    EXPECT_EQ(planes.size(), 3);
#endif
    EXPECT_EQ(run.evaluator.port("before")->as_array().plane().real(1), 14.0);
  }
}

TEST(Kernels, SitesTakenInBlocksAtF32GiveTheBytecodesBits) {
  // At f32 the wasm kernel takes the sites in blocks of eight, or of sixteen with AVX-512: whole
  // blocks and a site, a last block that is short, and passes that start past the sites of the
  // first block. The terms
  // alternate between ±1e8 and small numbers, which f32 rounds unless each site adds them in order.
  constexpr std::string_view source = R"(n = 72
state terms = for j in 0..n { if mod(j, 4) == 0 then 1.0e8 else if mod(j, 4) == 2 then -1.0e8 else 0.75 * j }
state few = for i in 0..17 { 0.0 }
state odd = for i in 0..31 { vec(0.0, 0.0) }
state late = for i in 0..35 { 0.0 }
while true {
  few <- for i in 0..17 { reduce a := 0.0 for j in 0..n { if j < i then a + terms[j] else if j > i then a - (0.0 - terms[j]) else a } }
  odd <- for i in 0..31 { reduce a := vec(0.0, 0.0) for j in 0..n { if j <= i then a + vec(terms[j], 1.0 * j) else a } }
  late <- for i in 0..35 { reduce a := 0.0 for j in 16..n { if j <= i then a + terms[j] else a - terms[j] / 4.0 } }
  terms <- terms * 0.5 + 3.0
})";
  auto planes = [&](Engine engine) {
    Running run(source, engine, Width::F32);
    for (int step = 0; step < 2; ++step) EXPECT_EQ(run.step(), "fired");
    EXPECT_EQ(run.batch().compiled.value().engine(),
              engine == Engine(Target::Wasm) ? "wasm" : "bytecode");
    EXPECT_EQ(run.batch().precision, "f32");
    std::vector<std::vector<double>> out;
    for (std::string_view port : {"few", "odd", "late"}) {
      const auto& plane = run.evaluator.port(port)->as_array().plane();
      std::vector<double>& reals = out.emplace_back();
      for (std::size_t index = 0; index < plane.size(); ++index) reals.push_back(plane.real(index));
    }
    return out;
  };
  EXPECT_EQ(planes(Target::Wasm), planes(Target::Bytecode));
}

TEST(Kernels, FollowsABoxThatMovesAndWritesFromOutside) {
  Running run(R"(state n = 1
state u = for i in 0..1 { 1.0 }
state v = u0
u0 = for i in 0..2 { 1.0 }
other = for i in 5..8 { 2.0 }
while true { u <- for i in n..2 * n + 1 { sum(u) }, v <- v * n, n <- n + 1 }
boxes = [space(u) == space(3..7), space(v) == space(5..8)]
)");
  EXPECT_EQ(run.step(), "fired");
  EXPECT_EQ(run.step(), "fired");
  run.write("v", run.value("other"));
  EXPECT_EQ(run.step(), "fired");
  EXPECT_EQ(run.value("u").as_array().space().fmt(), "3..7");
  EXPECT_EQ(run.value("v").as_array().space().fmt(), "5..8");
  EXPECT_EQ(run.value("u").as_array().plane().real(0), 6.0);
  EXPECT_GT(run.batch().compiled.value().refits, 0);
}

TEST(Kernels, AFailedStepNamesItsLineAndLeavesThePorts) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"x <- u[n + 9]", "inside the field's own box"},
      {"x <- 1.0 * (4611686018427387904 * (n + 2))", "range"},
      {"x <- if n > 0 then 1.0 else refuse(\"too early\")", "too early"},
      {"u <- for i in 0..div(1, n) { 1.0 }", "cannot elaborate `div(1, n)`"},
  };
  for (auto [write, words] : cases) {
    Running run(
        base::format("state n = 0\nstate x = 0.0\nstate u = for i in 0..3 {{ 1.0 }}\n"
                     "while true {{ n <- n + 1, {} }}\n",
                     write));
    EXPECT_THAT(run.step(), testing::AllOf(testing::StartsWith("line 4: "), HasSubstr(words)));
    EXPECT_EQ(run.evaluator.generation(), 0) << write;
  }
}

TEST(Kernels, ALoopThatFeedsAnotherFailsAsIfItRanFirst) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // The sum overflows at the second site, but the field fails at the ninth, before the sum.
      {"sum(for i in 0..10 { if i < 2 then big else div(xs[i], xs[i] - 8) })", "zero"},
      {"sum((for i in 0..10 { if i < 2 then big else div(xs[i], xs[i] - 8) }) + big)", "zero"},
      {"sum(for i in 0..10 { if i == 3 then big else i })", "range"},
      {"argmax(for i in 0..10 { div(10, xs[i] - 4) })", "zero"},
  };
  for (Engine engine : {Target::Bytecode, Target::Wasm}) {
    for (auto [total, words] : cases) {
      Running run(
          base::format("state big = 9223372036854775807\nstate xs = for i in 0..10 {{ i }}\n"
                       "state total = 0\nwhile true {{ total <- {} }}\n",
                       total),
          engine);
      EXPECT_THAT(run.step(), HasSubstr(words)) << total;
    }
  }
}

TEST(Kernels, WritesThatWalkTheirSitesInOneLoopFailAsIfEachRanAlone) {
  // Each write that fails does so at a site of its own, a later write at an earlier site, and
  // their loops are joined: the kernel itself, before the evaluator steps again, reports the
  // failure of the earliest write that fails.
  const std::string_view cases[] = {
      "s <- for i in 0..4 { s[i] + 1.0 * div(8, k[i]) }\n  k <- for i in 0..4 { k[k[i]] }",
      "s <- for i in 0..4 { s[i] + 1.0 * div(8, k[i]) }\n"
      "  k <- for i in 0..4 { if i == 0 then k[i] else k[k[i]] }",
      // The read fails before the loop, at its corner, and still after the divisor.
      "s <- for i in 0..4 { s[i] + 1.0 * div(8, k[i]) }\n  k <- for i in 0..4 { k[i + 2] }",
      // The first of three writes can fail at every site but does at none.
      "t <- for i in 0..4 { t[i] + 1.0 * (k[i] + k[3 - i]) }\n"
      "  s <- for i in 0..4 { s[i] + 1.0 * div(8, k[i]) }\n  k <- for i in 0..4 { k[k[i]] }",
  };
  for (std::string_view writes : cases) {
    test::Document document(
        base::format("state k = array([1, 5, 0, 2])\nstate s = for i in 0..4 {{ 1.0 * i }}\n"
                     "state t = for i in 0..4 {{ 0.5 }}\nevery none {{\n  {}\n}}\n",
                     writes));
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      auto stepper =
          Stepper::compile(document.graph, document.elaborated.symbols, document.elaborated.agents,
                           0, Realization::faithful(target, Width::F64), document.evaluator);
      ASSERT_TRUE(stepper) << stepper.error();
      ASSERT_TRUE(stepper->load(document.graph, document.evaluator));
      auto ending = stepper->run(document.graph, document.evaluator);
      ASSERT_FALSE(ending) << writes;
      EXPECT_EQ(ending.error().text, lower::sentence(lower::FailCode::ZeroDivisor))
          << writes << " on " << sorvel::kernel::spec::target_name(target);
    }
  }
}

TEST(Kernels, AFieldThatAStepReadsBackIsTestedUnlessItWroteChosenConstants) {
  // Each field's second step overflows in the middle of its row, and nowhere else.
  struct Case {
    std::string_view start;
    std::string_view write;
    std::optional<std::string_view> written_between{};
  };
  const Case cases[] = {
      {"if i == 2 then 1 else 0",
       "if u[mod(i - 1, 6)] + u[mod(i + 1, 6)] == 1 then 4611686018427387904 else 0"},
      {"if i == 2 then 4611686018427387904 else 0", "u[mod(i - 1, 6)] + u[mod(i + 1, 6)]"},
      {"0", "if u[mod(i - 1, 6)] + u[mod(i + 1, 6)] > 0 then 1 else 0",
       "for i in 0..6 { if i == 1 or i == 3 then 4611686018427387904 else 0 }"},
  };
  for (const Case& each : cases) {
    Running run(base::format("state u = for i in 0..6 {{ {} }}\n"
                             "while true {{ u <- for i in 0..6 {{ {} }} }}\nbetween = {}\n",
                             each.start, each.write, each.written_between.value_or("0")),
                Target::Wasm);
    ASSERT_EQ(run.step(), "fired") << each.write;
    if (each.written_between) run.write("u", run.value("between"));
    EXPECT_THAT(run.step(), HasSubstr("range")) << each.write;
  }
}

TEST(Kernels, ABoxThatFailsCountsOnlyUnderATrueGuard) {
  Running run(
      "state n = 0\nstate u = for i in 0..3 { 1.0 }\n"
      "while n > 0 { u <- for i in 0..div(4, n) { 1.0 } }\n");
  EXPECT_EQ(run.step(), "held");
  run.write("n", Value::integer(2));
  EXPECT_EQ(run.step(), "fired");
  EXPECT_EQ(run.value("u").as_array().count(), 2);
}

/// The threads of this process.
std::size_t threads_running() {
  auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST(Kernels, AStepWhoseGuardOfSingleValuesIsFalseSharesNothingOut) {
  // In a process of its own whose every run is shared out over four threads, which has not yet
  // started the pool: a step that finds its guard false on either engine starts no thread, and
  // one that fires starts the pool's three (and, under the thread sanitizer, a thread of its own).
  if (platform::os::least_shared_work() != 0 || platform::os::usable_cores() != 4) {
    test::Outcome outcome =
        test::run({std::filesystem::read_symlink("/proc/self/exe").string(),
                   "--gtest_filter=Kernels.AStepWhoseGuardOfSingleValuesIsFalseSharesNothingOut"},
                  {.environment = {"SORVEL_THREADS=4", "SORVEL_SHARE_FROM=0"}});
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_THAT(outcome.out, HasSubstr("[  PASSED  ] 1 test")) << outcome.out;
    return;
  }
  constexpr std::string_view source =
      "state n = 0\nstate u = for i in 0..4096 { 1.0 * i }\n"
      "while n > 0 { u <- for i in 0..4096 { u[i] + 1.0 } }\n";
  Running on_bytecode(source, Target::Bytecode);
  Running on_wasm(source, Target::Wasm);
  std::size_t before = threads_running();
  for (int step = 0; step < 3; ++step) {
    EXPECT_EQ(on_bytecode.step(), "held");
    EXPECT_EQ(on_wasm.step(), "held");
  }
  EXPECT_EQ(threads_running(), before);
  on_bytecode.write("n", Value::integer(1));
  EXPECT_EQ(on_bytecode.step(), "fired");
  EXPECT_GE(threads_running(), before + 3);
  on_wasm.write("n", Value::integer(1));
  EXPECT_EQ(on_wasm.step(), "fired");
  EXPECT_EQ(on_wasm.value("u"), on_bytecode.value("u"));
}

TEST(Kernels, StepsThatAreSharedOutAreNotTakenInOneCallOnOneThread) {
  // In a process of its own whose every run is shared out over four threads: the steps of a run
  // over a small field are each shared out, as a run of them in one call would not be.
  if (platform::os::least_shared_work() != 0 || platform::os::usable_cores() != 4) {
    test::Outcome outcome =
        test::run({std::filesystem::read_symlink("/proc/self/exe").string(),
                   "--gtest_filter=Kernels.StepsThatAreSharedOutAreNotTakenInOneCallOnOneThread"},
                  {.environment = {"SORVEL_THREADS=4", "SORVEL_SHARE_FROM=0"}});
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_THAT(outcome.out, HasSubstr("[  PASSED  ] 1 test")) << outcome.out;
    return;
  }
  constexpr std::string_view source =
      "state u = for i in 0..64 { 1.0 * i }\n"
      "every none { u <- for i in 0..64 { u[i] * 0.5 + u[mod(i + 1, 64)] * 0.25 } }\n";
  std::size_t before = threads_running();
  std::vector<Value> written;
  for (Target target : {Target::Wasm, Target::Bytecode}) {
    Running run(source, target);
    auto stepper = run.stepper(target);
    ASSERT_TRUE(stepper) << stepper.error();
    EXPECT_EQ(stepper->run_ahead(run.graph, run.evaluator, 20, false), 20u);
    written.push_back(run.value("u"));
    if (target == Target::Wasm) {
      EXPECT_GE(threads_running(), before + 3);
    } else {
      EXPECT_EQ(stepper->kernel().last_run().value().shares, 4u);
    }
  }
  EXPECT_EQ(written[0], written[1]);
}

TEST(Kernels, StepsOverAFieldOfManySitesThatIsNotSharedOutAreTakenInOneCall) {
  // In a process of one thread, where no step is shared out, however many sites it writes.
  if (platform::os::usable_cores() != 1) {
    test::Outcome outcome = test::run(
        {std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=Kernels.StepsOverAFieldOfManySitesThatIsNotSharedOutAreTakenInOneCall"},
        {.environment = {"SORVEL_THREADS=1"}});
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_THAT(outcome.out, HasSubstr("[  PASSED  ] 1 test")) << outcome.out;
    return;
  }
  constexpr std::string_view source =
      "state u = for i in 0..6000 { 1.0 * i }\n"
      "state on = for i in 0..6000 { i == 0 }\n"
      "every none {\n"
      "  u <- for i in 0..6000 { u[i] * 0.5 + u[mod(i + 1, 6000)] * 0.25 }\n"
      "  on <- for i in 0..6000 { on[mod(i + 5999, 6000)] }\n"
      "}\n";
  Running evaluated(source, Target::Evaluator);
  for (int step = 0; step < 20; ++step) ASSERT_EQ(evaluated.step(), "fired");
  for (Target target : {Target::Wasm, Target::Bytecode}) {
    SCOPED_TRACE(sorvel::kernel::spec::target_name(target));
    Running run(source, target);
    auto stepper = run.stepper(target);
    ASSERT_TRUE(stepper) << stepper.error();
    EXPECT_EQ(stepper->run_ahead(run.graph, run.evaluator, 20, false), 20u);
    EXPECT_EQ(run.value("u"), evaluated.value("u"));
    EXPECT_EQ(run.value("on"), evaluated.value("on"));
  }
}

TEST(Kernels, AListWrittenWholeOfOneFiberTakesManyStepsInOneCallAndIsHandedBackAsAList) {
  struct Case {
    std::string_view source;
    bool compiled;
  };
  const Case cases[] = {
      {"state p = [1.0, 1.0, 1.0]\n"
       "every none { p <- [p[0] + 0.01 * (p[1] - p[0]), p[1] - 0.01 * p[0] * p[2], p[2] + "
       "0.01 * p[0] * p[1]] }\n",
       true},
      {"state c = [0, 1]\nstate on = [true, false]\n"
       "every none { c <- [c[0] + 1, c[1] * 2], on <- [on[1], on[0]] }\n",
       true},
      {"state b = [1.0, 0.0]\n"
       "every none { b <- if b[0] < 0.0 then [-b[0], -b[1]] else [b[0] + 0.05 * b[1], b[1] - 0.5] "
       "}\n",
       true},
      // Grown by each step, or holding an Int beside a Real as each stands: the evaluator's.
      {"state xs = [0.5]\nevery none { xs <- append(xs, 0.5 * xs[0]) }\n", false},
      {"state m = [1, 0.5]\nevery none { m <- [m[0] + 1, 0.5 * m[1]] }\n", false},
  };
  for (auto [source, compiled] : cases) {
    SCOPED_TRACE(source);
    Running evaluated(source, Target::Evaluator);
    for (int step = 0; step < 20; ++step) ASSERT_EQ(evaluated.step(), "fired");
    for (Target target : {Target::Wasm, Target::Bytecode}) {
      SCOPED_TRACE(sorvel::kernel::spec::target_name(target));
      Running run(source, target);
      auto stepper = run.stepper(target);
      ASSERT_EQ(stepper.has_value(), compiled);
      if (!compiled) continue;
      EXPECT_EQ(stepper->run_ahead(run.graph, run.evaluator, 20, false), 20u);
      for (std::string_view port : {"p", "c", "on", "b"}) {
        if (!run.evaluator.port(port)) continue;
        EXPECT_TRUE(run.value(port).is_list()) << port;
        EXPECT_EQ(run.value(port), evaluated.value(port)) << port;
      }
    }
  }
}

TEST(Kernels, AWriteOverItsOwnStatesBoxTakesManyStepsInOneCallAndStopsAtAFailure) {
  struct Case {
    std::string_view source;
    std::string_view port;
    std::uint64_t landed;  ///< Of 60 steps; none where the box may move between two steps.
  };
  const Case cases[] = {
      {"state xs = [1.0, 2.0, 3.0, -4.0, 0.5, 0.25, 8.0, -0.125]\n"
       "every none { xs <- each x in xs { 0.9 * x + 0.1 * xs[0] } }\n",
       "xs", 60},
      {"state xs = [1.0]\nevery none { xs <- each x in xs { 0.5 * x + 0.25 } }\n", "xs", 60},
      {"state p = [vec(1.0, 0.0), vec(0.0, 2.0), vec(-1.0, 0.5)]\n"
       "every none { p <- each q in p { vec(0.6 * (0 of q) - 0.8 * (1 of q), 0.8 * (0 of q)) } }\n",
       "p", 60},
      {"state u = for i in 0..8 { 0.5 * i }\nevery none { u <- u * 0.9 + 0.1 }\n", "u", 60},
      // The 39th step leaves the Int range, and the run lands the 38th.
      {"state ks = [1, -2, 3]\nevery none { ks <- each k in ks { 3 * k + 1 } }\n", "ks", 38},
      // The box is a count that the same step writes.
      {"state n = 1\nstate u = [0.0]\n"
       "every none {\n  n <- min(n + 1, 4)\n  u <- for i in 0..n { 1.0 * i }\n}\n",
       "u", 0},
  };
  for (auto [source, port, landed] : cases) {
    SCOPED_TRACE(source);
    Running evaluated(source, Target::Evaluator);
    for (std::uint64_t step = 0; step < landed; ++step) ASSERT_EQ(evaluated.step(), "fired");
    for (Target target : {Target::Wasm, Target::Bytecode}) {
      SCOPED_TRACE(sorvel::kernel::spec::target_name(target));
      Running run(source, target);
      auto stepper = run.stepper(target);
      ASSERT_TRUE(stepper) << stepper.error();
      EXPECT_EQ(stepper->run_ahead(run.graph, run.evaluator, 60, false), landed);
      if (landed > 0) {
        EXPECT_EQ(run.value(port), evaluated.value(port));
      }
    }
  }
}

TEST(Kernels, OnlyAutoLeavesABatchToTheEvaluator) {
  constexpr std::string_view source = "state s = \"a\"\nwhile true { s <- s <> \"b\" }\n";
  Running chosen(source, automatic);
  EXPECT_EQ(chosen.step(), "fired");
  EXPECT_FALSE(chosen.batch().compiled);
  EXPECT_THAT(Running(source).step(), HasSubstr(chosen.batch().reason.value()));

  Running interpreted(halving, Target::Evaluator);
  EXPECT_EQ(interpreted.step(), "fired");
  EXPECT_EQ(interpreted.batch().note(), std::nullopt);
}

// A stop that cuts a compile short is no refusal: the batch is stepped without its kernel while the
// stop stands, and compiled at the next step after it.
TEST(Kernels, ACompileThatAStopCutShortIsTriedAgainAtTheNextStep) {
  Running run(halving, Target::Wasm);
  platform::os::catch_interrupts();
  std::raise(SIGINT);
  EXPECT_EQ(run.step(), "fired");
  EXPECT_FALSE(run.batch().compiled);
  EXPECT_EQ(run.batch().reason, std::nullopt);
  EXPECT_EQ(run.step(), "fired");
  EXPECT_TRUE(platform::os::take_interrupt());
  EXPECT_EQ(run.step(), "fired");
  EXPECT_EQ(run.batch().compiled.value().engine(), "wasm");
  EXPECT_EQ(run.batch().runs, 3);
}

// So too for a derived node: it is evaluated while the stop stands, and compiled when next asked.
TEST(Nodes, ACompileThatAStopCutShortIsTriedAgainWhenNextAsked) {
  test::Document document("main = for i in 0..4096 { 0.5 * i }\n");
  auto nodes = std::make_shared<nodes::Nodes>(Target::Wasm, document.elaborated.symbols);
  document.evaluator.realizer = nodes;
  platform::os::catch_interrupts();
  std::raise(SIGINT);
  EXPECT_EQ(document.value("main").as_array().count(), 4096);
  EXPECT_TRUE(nodes->report().empty());
  EXPECT_TRUE(nodes->refusals().empty());
  EXPECT_TRUE(platform::os::take_interrupt());
  document.evaluator.forget_all();
  EXPECT_EQ(document.value("main").as_array().count(), 4096);
  std::vector<nodes::Report> reports = nodes->report();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.front().engine, "wasm");
}

TEST(Kernels, AValueOfAnotherFiberIsNotGivenToTheKernel) {
  for (Engine engine : {automatic, Engine(Target::Bytecode)}) {
    Running run("state x = 1.0\nwhile true { x <- x * x }\n", engine);
    // The kernel cannot hold either, so the evaluator takes the step, under any engine: an Int
    // is not made a Real, since the evaluator squares it as an Int.
    run.evaluator.seed_port("x", Value::integer(3));
    EXPECT_EQ(run.step(), "fired");
    EXPECT_EQ(run.show("x"), "9");
    run.evaluator.seed_port("x", Value::complex(0, 2));
    EXPECT_EQ(run.step(), "fired");
    EXPECT_EQ(run.show("x"), "complex(-4.0, 0.0)");
  }
}

TEST(Kernels, AnUpdatesPrecisionIsAFloorOnEveryEngine) {
  for (Engine engine : {Target::Evaluator, Target::Bytecode}) {
    for (auto [floor, sum] : {std::pair("f32", 1.0), {"f64", 1.0 + 1e-9}}) {
      Running run(
          base::format("state x = 1.0\nwhile true : {{ precision: \"{}\" }} {{ x <- x + 1e-9 }}\n",
                       floor),
          engine, Width::F32);
      EXPECT_EQ(run.step(), "fired");
      EXPECT_EQ(run.evaluator.port("x")->as_real(), sum);
      EXPECT_EQ(run.batch().precision, floor);
    }
  }
  EXPECT_FALSE(run_width(Width::F16));
}

TEST(Kernels, PairsFieldsOfOtherRanksByCountAndFailsInTheEvaluatorsWords) {
  constexpr std::string_view fields = R"(state plane = for (i, j) in [2, 3] { 0.1 * i + 0.2 * j }
state strip = for i in 0..6 { 0.1 * i }
state short = for i in 0..4 { 0.1 * i }
state lone = for i in 0..1 { 0.5 }
state lone_plane = for (i, j) in [1, 1] { 0.25 }
state blend = for (i, j) in [2, 3] { 0.0 }
state tint = for i in 0..6 { rgb(0.0, 0.0, 0.0) }
state lone_tint = for i in 0..1 { rgb(0.0, 0.0, 0.0) }
)";
  constexpr std::string_view updates[] = {
      "blend <- mix(plane, strip, 0.5)",         "tint <- rgb(strip, lone_plane, 0.5)",
      "tint <- oklch(short, lone_plane, 30.0)",  "blend <- mix(plane, short, 0.5)",
      "lone_tint <- rgb(lone, lone_plane, 0.5)", "tint <- rgb(plane, strip, 0.5)",
  };
  for (std::string_view update : updates) {
    std::string source = base::format("{}while true {{ {} }}\n", fields, update);
    test::Document reference(source);
    auto expected = reference.step();
    for (Engine engine : {Target::Bytecode, Target::Wasm}) {
      Running run(source, engine);
      EXPECT_EQ(run.step(), expected ? "fired" : expected.error()) << update;
      EXPECT_THAT(run.kernels.drain_disclosures(), testing::IsEmpty()) << update;
    }
  }
}

TEST(Engines, ANodeClimbsTheLadderByItsCounts) {
  struct Case {
    Engine engine;
    engine::Work work;
    std::uint64_t spent;
    engine::CodeCounts code;
    std::optional<Target> target;
  };
  constexpr Case cases[] = {
      {automatic, {100, 255}, 1'000'000'000, {}, std::nullopt},
      {automatic, {100, 8191}, 1'000'000'000, {}, Target::Bytecode},
      // A small node is evaluated sooner than its bytecode is built, until its runs add up.
      {automatic, {64, 400}, 0, {}, std::nullopt},
      {automatic, {64, 400}, 600, {}, std::nullopt},
      {automatic, {64, 400}, 624, {}, Target::Bytecode},
      {Target::Bytecode, {64, 400}, 0, {}, Target::Bytecode},
      {automatic, {4096, 8192}, 0, {}, Target::Bytecode},
      {automatic, {4096, 8192}, 1'000'000'000, {}, Target::Wasm},
      // The module of a large unit is dear, and needs more work to repay it than a small one's,
      // and more again where its loops check Int operations.
      {automatic, {4096, 8192}, 5'900'000, {40, 0, 0}, Target::Wasm},
      {automatic, {4096, 8192}, 5'900'000, {40, 40, 0}, Target::Bytecode},
      {automatic, {4096, 8192}, 7'000'000, {40, 40, 0}, Target::Wasm},
      {automatic, {4096, 8192}, 7'000'000, {40, 40, 10}, Target::Bytecode},
      {automatic, {4096, 8192}, 10'000'000, {40, 40, 10}, Target::Wasm},
      {automatic, {1 << 20, UINT64_MAX}, 0, {UINT32_MAX, UINT32_MAX, UINT32_MAX}, Target::Bytecode},
      {Target::Wasm, {2048, 2048}, 0, {}, Target::Wasm},
      {Target::Bytecode, {1 << 20, 1 << 30}, 0, {}, Target::Bytecode},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(engine::target_for_node(row.engine, row.work, row.spent, row.code), row.target)
        << &row - cases;
  }
}

}  // namespace
}  // namespace sorvel_jit::host
