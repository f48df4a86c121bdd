// The time from source text to a document. `parse_bench.py` sets the figures against each other
// and against CPython's parser.

#include <benchmark/benchmark.h>

#include <string>

#include "base/text.h"
#include "bench/main.h"
#include "sorvel/graph/workspace/library.h"
#include "sorvel/syntax/concrete.h"
#include "sorvel/syntax/parser.h"

namespace {

constexpr std::string_view sample = R"sorv(fiber Body = (mass: Real, vel: Vector<Real, 2>)
port rate = 0.5  # per second
state t: Real = 0.0

"""The point at `t` on the way from `a` to `b`."""
lerp(a: Real, b: Real, t: Real = 0.5) = a + (b - a) * t

energy(b: Body) : { gravity: 9.81 } = {
  (mass: m, vel: v) := b
  0.5 * m * dot(v, v) + m * gravity * (1 of v)
}

# The second difference, held at zero on the edges.
lap = for i in 0..n {
  in 0..1 { 0.0 }
  in 1..n - 1 { u[i - 1] - 2.0 * u[i] + u[i + 1] }
  in n - 1..n { 0.0 }
}
total = reduce s := 0 for x in xs { if x > 0 then s + x else s }
label = f"energy = {energy(Body(2.0, vec(1.0, 0.0))):.3}" <> " J"

every none while t < 1.0 {
  dt := 0.25
  t <- t + dt
}

plot = canvas2d([0.0, 5.0], [-1.0, 1.0]) {
  line(xs, sin(rate * xs)) : { color: hex("#ff8800"), width: 2.0 }
  points(xs, cos(xs))
} with scrub((at: a)) { rate <- 4.0 * (0 of a) }
)sorv";

/// Parses `block`, repeated up to the benchmark's size in bytes.
void parse(benchmark::State& state, std::string_view block, bool valid) {
  std::string text = base::repeat(block, state.range(0) / block.size());
  for (auto _ : state) {
    if (sorvel::parser::parse_document(text).diags.empty() != valid) {
      state.SkipWithError("the sample no longer parses as it should");
    }
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

void valid(benchmark::State& state) { parse(state, sample, true); }

/// Takes the slower pass that words diagnostics.
void broken(benchmark::State& state) {
  parse(state, std::string(sample) + "oops = 1 +* 2\n", false);
}

/// The concrete tree alone, which shows how the time of `valid` divides between parsing and
/// lowering.
void tree(benchmark::State& state) {
  std::string text = base::repeat(sample, state.range(0) / sample.size());
  for (auto _ : state) benchmark::DoNotOptimize(sorvel::parser::parse_source(text));
  state.SetBytesProcessed(state.iterations() * text.size());
}

/// What every process pays at its start for the library, whose trees the build made.
void standard_library(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sorvel::graph::workspace::lower_std());
}

BENCHMARK(valid)->Arg(44'000)->Arg(440'000)->Unit(benchmark::kMillisecond);
BENCHMARK(tree)->Arg(44'000)->Unit(benchmark::kMillisecond);
BENCHMARK(broken)->Arg(44'000)->Arg(440'000)->Unit(benchmark::kMillisecond);
BENCHMARK(standard_library)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_as_the_program(argc, argv); }
