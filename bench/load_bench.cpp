// Loading the data file that load_bench.py names in the environment.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/main.h"
#include "sorvel-eval/data/read.h"

namespace sorvel_eval::data {
namespace {

void load(benchmark::State& state) {
  const char* path = std::getenv("LOAD_BENCH_FILE");
  if (!path) return state.SkipWithError("LOAD_BENCH_FILE names no file");
  for (auto _ : state) benchmark::DoNotOptimize(read(path).value());
}
BENCHMARK(load);

}  // namespace
}  // namespace sorvel_eval::data

int main(int argc, char** argv) { return bench::run_as_the_program(argc, argv); }
