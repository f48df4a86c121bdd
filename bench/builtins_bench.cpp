// The numeric builtins over large fields, and on the single values that a comprehension hands them.

#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

#include "bench/main.h"
#include "bench/random_field.h"
#include "sorvel-eval/builtins/dispatch.h"

namespace sorvel_eval::builtins {
namespace {

void calls(benchmark::State& state, std::string_view name, const std::vector<Elem>& fibers,
           const Shape& shape) {
  const BuiltinEntry& builtin = *find_builtin(name);
  std::vector<Value> arguments;
  for (const Elem& fiber : fibers) arguments.push_back(random_field(fiber, shape));
  for (auto _ : state) benchmark::DoNotOptimize(call_owned(builtin, arguments).value());
}

void field(benchmark::State& state, std::string_view name, const std::vector<Elem>& fibers) {
  calls(state, name, fibers, {1'000'000});
}

void square(benchmark::State& state, std::string_view name, const Elem& fiber) {
  calls(state, name, {fiber}, {1024, 1024});
}

void single(benchmark::State& state, std::string_view name, const std::vector<Elem>& fibers) {
  calls(state, name, fibers, {});
}

Elem vector3() { return Elem::vec_of(Elem::real(), 3); }

BENCHMARK_CAPTURE(square, dft, "dft", Elem::real());
BENCHMARK_CAPTURE(square, complex_dft, "dft", Elem::complex());

BENCHMARK_CAPTURE(field, sqrt, "sqrt", {Elem::real()});
BENCHMARK_CAPTURE(field, floor, "floor", {Elem::real()});
BENCHMARK_CAPTURE(field, sum, "sum", {Elem::real()});
BENCHMARK_CAPTURE(field, max, "max", {Elem::real()});
BENCHMARK_CAPTURE(field, pairwise_max, "max", {Elem::real(), Elem::real()});
BENCHMARK_CAPTURE(field, sort, "sort", {Elem::real()});
BENCHMARK_CAPTURE(field, dot, "dot", {vector3(), vector3()});
BENCHMARK_CAPTURE(field, det, "det", {Elem::mat(3, 3)});

BENCHMARK_CAPTURE(single, sqrt, "sqrt", {Elem::real()});
BENCHMARK_CAPTURE(single, max, "max", {Elem::real(), Elem::real()});
BENCHMARK_CAPTURE(single, mod, "mod", {Elem::integer(), Elem::integer()});
BENCHMARK_CAPTURE(single, complex, "complex", {Elem::real(), Elem::real()});
BENCHMARK_CAPTURE(single, dot, "dot", {vector3(), vector3()});

}  // namespace
}  // namespace sorvel_eval::builtins

int main(int argc, char** argv) { return bench::run_as_the_program(argc, argv); }
