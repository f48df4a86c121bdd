// The time from a gathered workspace to a kinded graph. `elaborate_bench.py` sets the figures
// against each other.

#include <benchmark/benchmark.h>

#include <string>

#include "base/format.h"
#include "bench/large_stack.h"
#include "sorvel/graph/elaborate/elaborate.h"

namespace {

namespace graph = sorvel::graph;

/// Five bindings, which read the five before them.
constexpr std::string_view group = R"sorv(a{0} = lerp(total{1}, rate, 0.25) + {0}
h{0}: Real = if a{0} > 0.0 then sqrt(a{0}) else gap or 1.0
u{0} = for i in 0..8 {{ d := h{0} * i, d * d }}
total{0} = reduce s := 0.0 for x in u{0} {{ s + x }}
label{0} = f"total = {{total{0}:.3}}"
)sorv";

std::string document(std::size_t bindings) {
  std::string text = R"sorv(port rate = 0.5
port gap: Real|None = none
lerp(a: Real, b: Real, t: Real = 0.5) = a + (b - a) * t
total0 = 0.0
)sorv";
  for (std::size_t i = 1; i <= bindings / 5; ++i) base::append(text, group, i, i - 1);
  return text;
}

/// Elaborates `text` into a fresh graph at each iteration.
void elaborate_each_time(benchmark::State& state, const std::string& text) {
  const auto workspace = graph::workspace::gather("bench.sorv", text);
  for (auto _ : state) {
    graph::Graph fresh;
    if (!workspace.diags.empty() ||
        !graph::elaborate::elaborate(workspace, fresh).diagnostics.empty()) {
      state.SkipWithError("the sample no longer elaborates");
    }
  }
}

void bindings(benchmark::State& state) { elaborate_each_time(state, document(state.range(0))); }

// With no binding, it measures what every start pays for the standard library.
BENCHMARK(bindings)->Arg(0)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

/// One Map joined from as many Maps of one key each, whose kind grows by one key at each link.
std::string joined_maps(std::size_t links) {
  std::string text = "m = {a0: 0.0}";
  for (std::size_t i = 1; i < links; ++i) base::append(text, " <> {{a{0}: {0}.0}}", i);
  return text + "\nmain = m\n";
}

void joins(benchmark::State& state) { elaborate_each_time(state, joined_maps(state.range(0))); }

BENCHMARK(joins)->Arg(2'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_on_large_stack(argc, argv); }
