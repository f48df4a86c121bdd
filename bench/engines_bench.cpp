// One step of a five-point stencil on the evaluator and on bytecode, and what a step of three
// numbers costs with the schedule around it.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "bench/main.h"
#include "bench/runner.h"

namespace sorvel_jit::host {
namespace {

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

void stencil(benchmark::State& state, Engine engine) {
  std::ostringstream source;
  source << std::ifstream("bench/stencil.sorv").rdbuf();
  if (source.view().empty()) return state.SkipWithError("run it from the root of the project");
  Runner runner(source.view(), engine);
  for (auto _ : state) {
    if (!runner.fire_once()) return state.SkipWithError("the update did not fire");
  }
}
BENCHMARK_CAPTURE(stencil, evaluator, Target::Evaluator);
BENCHMARK_CAPTURE(stencil, bytecode, Target::Bytecode);
BENCHMARK_CAPTURE(stencil, wasm, Target::Wasm);

void million_steps(benchmark::State& state) {
  Runner runner(three_numbers, Target::Bytecode);
  for (auto _ : state) {
    if (!runner.advance(1'000'000)) return state.SkipWithError("the run ended early");
  }
}
BENCHMARK(million_steps);

}  // namespace
}  // namespace sorvel_jit::host

int main(int argc, char** argv) { return bench::run_as_the_program(argc, argv); }
