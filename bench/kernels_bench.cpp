// A step of each program of kernels_bench.py on each engine that compiles. The counter `sum` is the
// sum of the state after the steps that the answers are checked on.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>

#include "bench/runner.h"

namespace sorvel_jit::host {
namespace {

constexpr std::uint64_t checked_steps = 10;

std::string source_of(std::string_view program) {
  std::ostringstream source;
  source << std::ifstream(base::format("bench/{}.sorv", program)).rdbuf();
  return source.str();
}

/// The sum of every sample of every state.
double sum_of_states(const test::Document& document) {
  double total = 0;
  for (const Symbol& symbol : document.elaborated.symbols) {
    const Value* held = symbol.port ? document.evaluator.port(symbol.name) : nullptr;
    if (!held) continue;
    if (held->is_real()) total += held->as_real();
    if (!held->is_array()) continue;
    for (const Plane& plane : held->as_array().planes()) {
      for (std::size_t site = 0; site < plane.size(); ++site) total += plane.real(site);
    }
  }
  return total;
}

/// Each step of a program with updates; `steps` of them make one iteration.
void stepped(benchmark::State& state, std::string_view program, Engine engine,
             std::uint64_t steps) {
  std::string source = source_of(program);
  if (source.empty()) return state.SkipWithError("run it from the root of the project");
  Runner runner(source, engine);
  const std::vector<std::string>& failures = runner.document().seeding_failures;
  if (!failures.empty()) return state.SkipWithError(failures[0].c_str());
  if (!runner.advance(steps == 1 ? checked_steps : steps)) {
    return state.SkipWithError("the run ended early");
  }
  state.counters["sum"] = sum_of_states(runner.document());
  for (auto _ : state) {
    if (!runner.advance(steps)) return state.SkipWithError("the run ended early");
  }
}

/// The whole of `picture`, as a hosted node.
void hosted(benchmark::State& state, std::string_view program, Engine engine) {
  std::string source = source_of(program);
  if (source.empty()) return state.SkipWithError("run it from the root of the project");
  Runner runner(source, engine);
  test::Document& document = runner.document();
  auto main = document.eval("main");
  if (!main) return state.SkipWithError(main.error().text().c_str());
  state.counters["sum"] = main->as_int();
  for (auto _ : state) {
    document.evaluator.forget_all();
    benchmark::DoNotOptimize(document.eval("picture"));
  }
}

// The name of a benchmark is its argument's spelling, which parentheses would change.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define STEPPED(program, steps)                                                      \
  BENCHMARK_CAPTURE(stepped, program / bytecode, #program, Target::Bytecode, steps); \
  BENCHMARK_CAPTURE(stepped, program / wasm, #program, Target::Wasm, steps)
// NOLINTEND(bugprone-macro-parentheses)

STEPPED(heat_clauses, 1);
STEPPED(heat_if, 1);
STEPPED(life, 1);
STEPPED(nbody, 1);
STEPPED(lorenz, 5'000'000);
BENCHMARK_CAPTURE(hosted, mandelbrot / bytecode, "mandelbrot", Target::Bytecode);
BENCHMARK_CAPTURE(hosted, mandelbrot / wasm, "mandelbrot", Target::Wasm);

}  // namespace
}  // namespace sorvel_jit::host

BENCHMARK_MAIN();
