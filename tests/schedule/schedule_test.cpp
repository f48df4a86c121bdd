#include "sorvel-eval/schedule/schedule.h"

#include <gmock/gmock.h>

#include "tests/support/document.h"

namespace sorvel_eval::schedule {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Pair;

/// A document under a clock that moves only in sleeps.
struct Simulation : test::Document, Driver {
  explicit Simulation(std::string_view source, std::optional<double> pace = std::nullopt)
      : test::Document(source),
        schedule(Schedule::create(graph, evaluator, elaborated.agents, pace).value()) {
    EXPECT_THAT(elaborated.diagnostics, testing::IsEmpty());
  }

  Advance advance(Bounds bounds = {}, bool held = false) {
    if (Result<> begun = bounds.begin(graph, evaluator); !begun) {
      return {Stop::Failed, 0, begun.error()};
    }
    return schedule.advance_with(graph, evaluator, elaborated.agents, bounds, held, *this);
  }

  Bounds until(std::string_view left, std::string_view right) {
    return {.arrivals = {{base::format("{}={}", left, right), node(left), node(right)}}};
  }
  Bounds as_long_as(std::string name) { return {.guards = {{name, node(name)}}}; }

  double clock() override { return now; }
  bool sleep(double seconds) override {
    if (patient) now += seconds;
    return patient;
  }
  bool should_stop() override { return fired.size() >= interrupt_after; }
  void report(eval::Evaluator&, std::uint64_t, double, const std::vector<bool>&) override {
    ++reports;
  }
  Result<Step> fire(const Graph&, eval::Evaluator&, std::size_t agent) override {
    Result<Step> outcome = step(agent);
    if (outcome == Step::Fired) fired.emplace_back(agent, now);
    return outcome;
  }
  void retract(std::size_t) override { fired.pop_back(); }

  Schedule schedule;
  double now = 0;
  bool patient = true;
  std::size_t interrupt_after = 10'000;
  std::size_t reports = 0;
  std::vector<std::pair<std::size_t, double>> fired;
};

MATCHER_P2(Ends, stop, committed, "") {
  *result_listener << "stop " << int(arg.stop) << " after " << arg.committed << " " << arg.text;
  return arg.stop == stop && arg.committed == std::uint64_t(committed);
}

constexpr std::string_view counter = "state n = 0\nevery none { n <- n + 1 }\n";

TEST(Schedule, AnUnpacedUpdateSleepsOnceItWouldRepeatItself) {
  // The longer runs settle while they are being fired on trust.
  for (int limit : {3, 15, 16, 17, 18, 100}) {
    Simulation run(base::format("state x = 0\nevery none {{ x <- min(x + 1, {}) }}", limit));
    EXPECT_THAT(run.advance(), Ends(Stop::Quiet, limit));
    EXPECT_EQ(run.fired.size(), limit);
    EXPECT_EQ(run.reports, limit + 1);
    EXPECT_THAT(run.schedule.shown_asleep(), ElementsAre(true));
    EXPECT_FALSE(run.schedule.unpaced_awake());
  }
}

TEST(Schedule, WhatCountsAsARepeat) {
  struct Case {
    std::string_view source;
    Stop stop;
    int committed;
  };
  for (auto [source, stop, committed] : {
           Case{"main = 1", Stop::Quiet, 0},
           Case{"state x = 0.0\nevery none { x <- -x }", Stop::Steps, 50},
           Case{"state x = 0.0\nevery none { x <- sqrt(-1.0 - abs(0.0)) }", Stop::Quiet, 1},
           Case{"state s = \"a\"\nevery none { s <- \"b\" }", Stop::Quiet, 1},
           Case{"state u = array([1.0])\nevery none { u <- u * 1.0 }", Stop::Steps, 50},
           Case{"state q = 1 / 2\nevery none { q <- 1 / 2 }", Stop::Steps, 50},
           Case{"state u = array([1.0])\nstate s = 0.0\nevery none { s <- sum(u) }", Stop::Quiet,
                1},
           Case{"state n = 0\nwhile n < 40 { n <- n + 1 }", Stop::Quiet, 40},
           Case{"state n = 0\nevery 1 { n <- 0 }", Stop::Steps, 50},
       }) {
    EXPECT_THAT(Simulation(source).advance({.steps = 50}), Ends(stop, committed)) << source;
  }
}

TEST(Schedule, TrustNeverOverwritesWhatAnotherWrote) {
  Simulation run(
      "state n = 0\nstate seen = 0\nevery none { seen <- min(n, 30) }\n"
      "while n < 30 { n <- n + 1 }");
  EXPECT_THAT(run.advance({.steps = 61}), Ends(Stop::Steps, 61));
  run.write("seen", Value::integer(-1));
  EXPECT_THAT(run.advance(), Ends(Stop::Quiet, 0));
  EXPECT_EQ(run.show("seen"), "-1");
}

TEST(Schedule, ALongRunDoesNotComputeItsInputsTwice) {
  struct Compiled : Simulation {
    using Simulation::Simulation;
    Result<Step> fire(const Graph&, eval::Evaluator&, std::size_t) override {
      write("n", Value::integer(evaluator.port("n")->as_int() + 1));
      return Step::Fired;
    }
  } run(counter);
  EXPECT_THAT(run.advance({.steps = 5000}), Ends(Stop::Steps, 5000));
  EXPECT_LT(run.evaluator.computed(), 100);
}

TEST(Schedule, AWriteThatChoosesBetweenFieldsIsNeverComputedToBeCompared) {
  // The first step sows the field and the later ones step it: either arm is a field, by which no
  // repeat is judged, so nothing of the write is computed before the batch fires.
  struct Compiled : Simulation {
    using Simulation::Simulation;
    Result<Step> fire(const Graph&, eval::Evaluator&, std::size_t) override {
      write("t", Value::integer(evaluator.port("t")->as_int() + 1));
      return Step::Fired;
    }
  } run(
      "state t = 0\nstate u = array([0.0])\nevery none {\n  t <- t + 1\n"
      "  u <- if t == 0 then for i in 0..1000 { 1.0 * i } else for i in 0..1000 { u[0] + i }\n}");
  std::uint64_t seeded = run.evaluator.computed();
  EXPECT_THAT(run.advance({.steps = 3}), Ends(Stop::Steps, 3));
  EXPECT_EQ(run.evaluator.computed(), seeded);
}

TEST(Schedule, ALoneUpdateMayTakeManyStepsInOneCall) {
  /// Fires runs of at most seven, and notes the most that each call was offered.
  struct Running : Simulation {
    using Simulation::Simulation;
    std::uint64_t fire_run(const Graph&, eval::Evaluator&, std::size_t agent, std::uint64_t most,
                           bool until_repeat) override {
      offered.push_back(most);
      trusted = trusted || until_repeat;
      std::uint64_t fired = 0;
      while (fired < std::min<std::uint64_t>(most, 7) && !(until_repeat && repeats(agent)) &&
             step(agent) == Step::Fired) {
        ++fired;
      }
      return fired;
    }
    bool repeats(std::size_t agent) {
      return std::ranges::all_of(elaborated.agents[agent].writes, [&](const auto& write) {
        return evaluator.eval(graph, write.node)->is_same(*evaluator.port(write.name));
      });
    }
    std::vector<std::uint64_t> offered;
    bool trusted = false;
  };
  Running alone(counter);
  EXPECT_THAT(alone.advance({.steps = 40}), Ends(Stop::Steps, 40));
  EXPECT_EQ(alone.show("n"), "40");
  // It is fired alone until it is trusted, and then in runs that report only their last step.
  EXPECT_LT(alone.reports, 30);
  EXPECT_TRUE(alone.trusted);
  EXPECT_FALSE(alone.offered.empty());
  EXPECT_EQ(alone.offered.front(), 40 - 16);
  EXPECT_GE(alone.offered.back(), 2);
  EXPECT_TRUE(std::ranges::is_sorted(alone.offered, std::greater()));

  Running settling("state x = 0\nevery none { x <- min(x + 1, 30) }");
  EXPECT_THAT(settling.advance(), Ends(Stop::Quiet, 30));

  // Another update, a due time, or a bound that the evaluator decides needs every commit.
  Running two("state n = 0\nstate m = 0\nevery none { n <- n + 1 }\nevery none { m <- n }");
  EXPECT_THAT(two.advance({.steps = 40}), Ends(Stop::Steps, 40));
  Running paced(counter, 100);
  EXPECT_THAT(paced.advance({.steps = 40}), Ends(Stop::Steps, 40));
  Running bounded("limit = 30\n" + std::string(counter));
  EXPECT_THAT(bounded.advance(bounded.until("n", "limit")), Ends(Stop::Until, 30));
  for (const Running* run : {&two, &paced, &bounded}) EXPECT_TRUE(run->offered.empty());
}

TEST(Schedule, PeriodsAndPace) {
  constexpr std::string_view source =
      "state a = 0\nstate b = 0\nevery 1 { a <- a + 1 }\nevery 2 { b <- b + 1 }";
  Simulation run(source);
  EXPECT_THAT(run.advance({.steps = 4}), Ends(Stop::Steps, 4));
  EXPECT_THAT(run.fired, ElementsAre(Pair(0, 1), Pair(0, 2), Pair(1, 2), Pair(0, 3)));

  Simulation resumed(source);
  resumed.schedule.resume(resumed.now = 10);
  resumed.advance({.steps = 3});
  EXPECT_THAT(resumed.fired, ElementsAre(Pair(0, 11), Pair(0, 12), Pair(1, 12)));

  Simulation paced(counter, 4);
  paced.advance({.steps = 3});
  EXPECT_THAT(paced.fired, ElementsAre(Pair(0, 0), Pair(0, 0.25), Pair(0, 0.5)));
  for (double no_pace : {0.0, -1.0, HUGE_VAL}) {
    EXPECT_EQ(Simulation(counter, no_pace).schedule.next_due(), std::nullopt);
  }

  Simulation growing("state p = 1\nevery p { p <- 2 * p }");
  growing.advance({.steps = 3});
  EXPECT_THAT(growing.fired, ElementsAre(Pair(0, 1), Pair(0, 3), Pair(0, 7)));
}

TEST(Schedule, WakingOwesAtMostOneFiring) {
  for (auto [woken, due] : {std::pair(4.0, 6.0), std::pair(50.0, 50.0)}) {
    Simulation run("port on = false\nstate n = 0\nevery 3 while on { n <- n + 1 }");
    EXPECT_THAT(run.advance(), Ends(Stop::Quiet, 0));
    EXPECT_EQ(run.schedule.next_due(), std::nullopt);
    run.schedule.wake(woken);
    EXPECT_EQ(run.schedule.next_due(), due);
    EXPECT_THAT(run.schedule.shown_asleep(), ElementsAre(true));
  }
}

TEST(Schedule, ARestartKeepsTheOrderOfUpdates) {
  constexpr std::string_view source =
      "state a = 0\nstate b = 0\nevery none { a <- a + 1 }\n"
      "every none { b <- b + 1 }";
  for (std::size_t last : {0, 1}) {
    Simulation run(source);
    run.schedule.resume(0, last);
    EXPECT_THAT(run.advance({.steps = 2}), Ends(Stop::Steps, 2));
    EXPECT_THAT(run.fired, ElementsAre(Pair(1 - last, 0), Pair(last, 0)));
    EXPECT_EQ(run.schedule.last_fired(), last);
  }
}

TEST(Schedule, TheDriverAndTheBudgetEndAnAdvance) {
  Simulation run("state n = 0\nevery 1 { n <- n + 1 }");
  EXPECT_THAT(run.advance({.budget = 2.5}, true), Ends(Stop::Budget, 0));
  EXPECT_THAT(run.advance({.budget = 1.5}), Ends(Stop::Budget, 2));
  run.interrupt_after = 4;
  EXPECT_THAT(run.advance(), Ends(Stop::Interrupted, 2));
  run.interrupt_after = 100;
  run.patient = false;
  EXPECT_THAT(run.advance(), Ends(Stop::Yielded, 0));
}

TEST(Schedule, Failures) {
  Advance failed = Simulation("state n = 2\nevery none { n <- n * n }").advance();
  EXPECT_THAT(failed, Ends(Stop::Failed, 5));
  EXPECT_THAT(failed.text, HasSubstr("line 2"));

  test::Document document("state p = 0\nevery p { p <- 1 }");
  auto refused =
      Schedule::create(document.graph, document.evaluator, document.elaborated.agents, {});
  EXPECT_THAT(refused.error(), testing::StartsWith("line 2: an update's period must be positive"));
}

TEST(Bounds, AnArrivalIsMetOrSteppedOver) {
  struct Case {
    std::string_view initial, next, target, last;
  };
  for (auto [initial, next, target, last] : {
           Case{"0.25", "t + 0.5", "10", "10.25"},
           Case{"0.0", "t + 0.5", "10", "10.0"},
           Case{"3", "t - 1", "1 / 2", "0"},
           Case{"0 / 1", "t + 1 / 10", "0.25", "3/10"},
           Case{"7", "t + 1", "7", "7"},
           Case{"\"\"", "t <> \"a\"", "\"aa\"", "\"aa\""},
       }) {
    Simulation run(
        base::format("state t = {}\nevery none {{ t <- {} }}\nv = {}", initial, next, target));
    EXPECT_EQ(run.advance(run.until("t", "v")).stop, Stop::Until) << next;
    EXPECT_EQ(run.show("t"), last);
  }
}

TEST(Bounds, GuardsAndUndecidedBounds) {
  Simulation run(std::string(counter) + "small = n < 4\nbad = [1][n + 9]");
  EXPECT_THAT(run.advance(run.as_long_as("small")), Ends(Stop::While, 4));
  EXPECT_THAT(run.advance(run.as_long_as("small")), Ends(Stop::While, 0));
  EXPECT_THAT(run.advance(run.as_long_as("n")).text, HasSubstr("; this guard is Int"));
  EXPECT_THAT(run.advance(run.as_long_as("bad")).text, testing::StartsWith("a run's guard: "));
  EXPECT_THAT(run.advance(run.until("bad", "n")).text, testing::StartsWith("the bound `bad=n`: "));

  Simulation absent("state x = none\nstate n = 0\nwhile n < 2 { n <- n + 1 }\nlow = x < 1");
  Advance undecided = absent.advance(absent.as_long_as("low"));
  EXPECT_THAT(undecided, Ends(Stop::Undecided, 2));
  EXPECT_EQ(undecided.text, "low");
  EXPECT_EQ(absent.advance(absent.until("x", "n")).text, "x=n");
}

}  // namespace
}  // namespace sorvel_eval::schedule
