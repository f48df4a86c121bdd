// What the schedule adds to a batch of three scalars, which a host computes for next to nothing.

#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/main.h"
#include "sorvel-eval/schedule/schedule.h"
#include "tests/support/document.h"

namespace sorvel_eval::schedule {
namespace {

constexpr std::uint64_t steps_per_advance = 100'000;

struct Counting : test::Document, Driver {
  Counting()
      : test::Document(
            "state x = 0.0\nstate y = 0.0\nstate z = 0.0\n"
            "every none { x <- x + 1.0, y <- y + 1.0, z <- z + 1.0 }") {}

  double clock() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  bool sleep(double) override { return false; }
  bool should_stop() override { return false; }
  void report(eval::Evaluator&, std::uint64_t, double, const std::vector<bool>&) override {}
  void retract(std::size_t) override {}

  Result<Step> fire(const Graph&, eval::Evaluator&, std::size_t) override {
    Value next = Value::real(++count);
    Value values[] = {next, next, next};
    TRY(evaluator.commit(ports, values));
    return Step::Fired;
  }

  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  eval::PortRef ports[3] = {{"x"}, {"y"}, {"z"}};
  double count = 0;
};

void commit_alone(benchmark::State& state) {
  Counting run;
  for (auto _ : state) benchmark::DoNotOptimize(run.fire(run.graph, run.evaluator, 0));
}
BENCHMARK(commit_alone);

void scheduled(benchmark::State& state) {
  Counting run;
  std::span<const AgentDef> agents = run.elaborated.agents;
  Schedule schedule = Schedule::create(run.graph, run.evaluator, agents, {}).value();
  Bounds bounds{.steps = steps_per_advance};
  while (state.KeepRunningBatch(steps_per_advance)) {
    Advance advance = schedule.advance_with(run.graph, run.evaluator, agents, bounds, false, run);
    if (advance.stop != Stop::Steps) return state.SkipWithError("the run ended early");
  }
}
BENCHMARK(scheduled);

}  // namespace
}  // namespace sorvel_eval::schedule

int main(int argc, char** argv) { return bench::run_as_the_program(argc, argv); }
