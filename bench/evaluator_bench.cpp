// The evaluator alone: a comprehension site by site, the cost of one write in a large document,
// long chains of joins and of site writes, and a long List held to a statement of its items.

#include <benchmark/benchmark.h>

#include "bench/main.h"
#include "tests/support/document.h"

namespace {

using sorvel::value::Value;

constexpr std::string_view stencil_text = R"(
u = for (i, j) in [258, 258] { 0.5 * i + 0.25 * j * j }
main = for (i, j) in [1..257, 1..257] {
  u[i - 1, j] + u[i + 1, j] + u[i, j - 1] + u[i, j + 1] - 4.0 * u[i, j]
}
)";

void stencil(benchmark::State& state) {
  test::Document document(stencil_text);
  sorvel::graph::NodeId main = document.node("main");
  document.value("main");
  for (auto _ : state) {
    document.evaluator.forget(main);
    benchmark::DoNotOptimize(document.evaluator.eval(document.graph, main));
  }
}
BENCHMARK(stencil);

void port_write(benchmark::State& state) {
  std::string text = "port k = 0.0\nport other = 1.0\nmain = 2.0 * k + 1.0\n";
  for (std::int64_t n = 0; n < state.range(0); ++n) base::append(text, "b{0} = other + {0}\n", n);
  test::Document document(text);
  for (const auto& symbol : document.elaborated.symbols) {
    benchmark::DoNotOptimize(document.evaluator.eval(document.graph, symbol.node));
  }
  sorvel::graph::NodeId main = document.node("main");
  double k = 0;
  for (auto _ : state) {
    document.write("k", Value::real(++k));
    benchmark::DoNotOptimize(document.evaluator.eval(document.graph, main));
  }
}
BENCHMARK(port_write)->Arg(10)->Arg(10'000);

/// A text and a List joined link by link, `"ab" <> "ab" <> …`, and the two lengths summed.
void join_chain(benchmark::State& state) {
  std::string texts = "\"ab\"";
  std::string lists = "[1]";
  for (std::int64_t link = 1; link < state.range(0); ++link) {
    texts += " <> \"ab\"";
    lists += " <> [1]";
  }
  test::Document document(base::format("main = len({}) + len({})\n", texts, lists));
  sorvel::graph::NodeId main = document.node("main");
  for (auto _ : state) {
    document.evaluator.forget_all();
    benchmark::DoNotOptimize(document.evaluator.eval(document.graph, main));
  }
}
BENCHMARK(join_chain)->Arg(1'000)->Arg(10'000);

/// A field written site by site, `row but ((1): 1.5) but ((2): 2.5) …`.
void site_write_chain(benchmark::State& state) {
  std::string text = "row = for i in 0..3 { 1.0 * i }\nmain = row";
  for (std::int64_t link = 1; link <= state.range(0); ++link)
    base::append(text, " but (({}): {}.5)", link % 3, link);
  test::Document document(text + "\n");
  sorvel::graph::NodeId main = document.node("main");
  for (auto _ : state) {
    document.evaluator.forget_all();
    benchmark::DoNotOptimize(document.evaluator.eval(document.graph, main));
  }
}
BENCHMARK(site_write_chain)->Arg(1'000)->Arg(10'000);

/// 100,000 Ints held to `List<Int>`, as they stand, or to `List<Real>`, each converted.
void held_items(benchmark::State& state) {
  std::string_view item = state.range(0) == 0 ? "Int" : "Real";
  test::Document document(
      base::format("xs = each i in 0..100000 {{ i }}\nheld: List<{}> = xs\n", item));
  sorvel::graph::NodeId held = document.node("held");
  document.value("held");
  for (auto _ : state) {
    document.evaluator.forget(held);
    benchmark::DoNotOptimize(document.evaluator.eval(document.graph, held));
  }
}
BENCHMARK(held_items)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) { return bench::run_as_the_program(argc, argv); }
