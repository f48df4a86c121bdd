// One step of a five-point stencil on the evaluator and on bytecode, and what a step of three
// numbers costs with the schedule around it.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "sorvel-eval/schedule.h"
#include "sorvel-jit/host.h"
#include "tests/support/document.h"

namespace sorvel_jit::host {
namespace {

namespace schedule = sorvel_eval::schedule;

constexpr std::string_view three_numbers = R"(state x = 1.0
state y = 1.0
state z = 1.0
dt = 0.001
every none {
  x <- x + dt * (10.0 * (y - x))
  y <- y + dt * (x * (28.0 - z) - y)
  z <- z + dt * (x * y - 2.5 * z)
}
)";

/// Steps a document flat out.
class Runner final : public schedule::Driver {
 public:
  Runner(std::string_view source, Engine engine) : document_(source), kernels_(engine, {}, 1) {
    document_.evaluator.step_ceiling = SIZE_MAX;
  }

  bool advance(std::uint64_t steps) {
    const auto& agents = document_.elaborated.agents;
    auto plan = schedule::Schedule::create(document_.graph, document_.evaluator, agents, {});
    schedule::Bounds bounds{.steps = steps};
    return plan.value()
               .advance_with(document_.graph, document_.evaluator, agents, bounds, false, *this)
               .committed == steps;
  }

  Result<Step> fire(const Graph& graph, Evaluator& evaluator, std::size_t update) override {
    const auto& elaborated = document_.elaborated;
    return kernels_.step(graph, elaborated.symbols, elaborated.agents, evaluator, update);
  }

  bool fire_once() { return fire(document_.graph, document_.evaluator, 0) == Step::Fired; }

 private:
  double clock() override { return 0; }
  bool sleep(double) override { return false; }
  bool should_stop() override { return false; }
  void report(Evaluator&, std::uint64_t, double, const std::vector<bool>&) override {}
  void retract(std::size_t update) override { kernels_.retract(update); }

  test::Document document_;
  Kernels kernels_;
};

void stencil(benchmark::State& state, Engine engine) {
  std::ostringstream source;
  source << std::ifstream("bench/stencil.sorv").rdbuf();
  if (source.view().empty()) return state.SkipWithError("run it from the root of the project");
  Runner runner(source.view(), engine);
  for (auto _ : state) {
    if (!runner.fire_once()) return state.SkipWithError("the update did not fire");
  }
}
BENCHMARK_CAPTURE(stencil, evaluator, Engine::Interpret);
BENCHMARK_CAPTURE(stencil, bytecode, Engine::Bytecode);

void million_steps(benchmark::State& state) {
  Runner runner(three_numbers, Engine::Bytecode);
  for (auto _ : state) {
    if (!runner.advance(1'000'000)) return state.SkipWithError("the run ended early");
  }
}
BENCHMARK(million_steps);

}  // namespace
}  // namespace sorvel_jit::host

BENCHMARK_MAIN();
