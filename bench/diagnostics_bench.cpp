// The time to find, word and quote the faults of a text full of them, against the time to parse
// it. `diagnostics_bench.py` sets the figures against each other.

#include <benchmark/benchmark.h>

#include <string>

#include "base/format.h"
#include "bench/large_stack.h"
#include "sorvel/graph/elaborate/elaborate.h"
#include "sorvel/syntax/parser.h"

namespace {

namespace graph = sorvel::graph;

/// Lines that each fail to parse.
std::string broken_lines(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) base::append(text, "x{} = 1 +* {}\n", i, i);
  return text;
}

/// Bindings, and as many reads of a name one edit away from one of them.
std::string misspellings(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) base::append(text, "speed_{} = {}\n", i, i);
  for (std::size_t i = 0; i < count; ++i) base::append(text, "read_{} = sped_{}\n", i, i);
  return text;
}

std::string sample(std::int64_t kind, std::int64_t count) {
  auto size = static_cast<std::size_t>(count);
  return kind == 0 ? broken_lines(size) : misspellings(size);
}

void parse(benchmark::State& state) {
  const std::string text = sample(state.range(0), state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(sorvel::parser::parse_document(text));
}

/// What `sorvel check` does short of writing: every fault found, worded and quoted.
void check(benchmark::State& state) {
  const std::string text = sample(state.range(0), state.range(1));
  for (auto _ : state) {
    const auto workspace = graph::workspace::gather("bench.sorv", text);
    graph::Graph fresh;
    std::vector<sorvel::ast::Diag> diags = workspace.diags;
    if (diags.empty()) diags = graph::elaborate::elaborate(workspace, fresh).diagnostics;
    if (diags.size() != static_cast<std::size_t>(state.range(1))) {
      state.SkipWithError("the sample no longer has one fault a line");
    }
    const sorvel::ast::SourceLines lines(text);
    for (const sorvel::ast::Diag& diag : diags) benchmark::DoNotOptimize(lines.quote(diag.line));
  }
}

// The first argument is the kind of fault: 0 for broken lines, 1 for misspelt names.
BENCHMARK(parse)->Args({0, 100'000})->Args({1, 10'000})->Unit(benchmark::kMillisecond);
BENCHMARK(check)->Args({0, 100'000})->Args({1, 10'000})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::run_on_large_stack(argc, argv); }
