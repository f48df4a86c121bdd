// The operators over a million sites, and on the single values that a comprehension hands them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <vector>

#include "bench/main.h"
#include "bench/random_field.h"
#include "sorvel-eval/arith/binop.h"
#include "sorvel-eval/eval/select.h"
#include "tests/support/document.h"

namespace sorvel_eval::eval {
namespace {

using arith::BinOp;
using select::SelVal;

constexpr std::size_t side = 1000;

Value apply(BinOp op, const Value& a, const Value& b) {
  return arith::binop::binop(op, a, b).value();
}

/// Three fields of a million Reals between 1 and 1000, and what a document makes of them.
constexpr std::string_view multiply_add_text = R"(
a = for i in 0..1000000 { 1.0 + mod(7919 * i, 999983) / 1000.0 }
b = for i in 0..1000000 { 1.0 + mod(104729 * i, 999979) / 1000.0 }
c = for i in 0..1000000 { 1.0 + mod(1299709 * i, 999961) / 1000.0 }
main = a * b + c
)";

/// `a * b + c` as a document computes it, from its three fields at hand.
void multiply_add(benchmark::State& state) {
  test::Document document(multiply_add_text);
  std::array operands{document.node("a"), document.node("b"), document.node("c")};
  sorvel::graph::NodeId main = document.node("main");
  document.value("main");
  for (auto _ : state) {
    document.evaluator.keep_only([&](sorvel::graph::NodeId node) {
      return std::ranges::find(operands, node) != operands.end();
    });
    benchmark::DoNotOptimize(document.evaluator.eval(document.graph, main));
  }
}
BENCHMARK(multiply_add);

void mask(benchmark::State& state) {
  Value a = random_field(Elem::real());
  Value keep = apply(BinOp::Lt, a, random_field(Elem::real()));
  for (auto _ : state) benchmark::DoNotOptimize(select::mask_value(a.as_array(), keep.as_array()));
}
BENCHMARK(mask);

void interior(benchmark::State& state) {
  Value a = random_field(Elem::real(), {side, side});
  std::vector<SelVal> inner(2, SelVal::Rel::span(1, -1, false));
  for (auto _ : state) benchmark::DoNotOptimize(select::subscript_value(a, inner));
}
BENCHMARK(interior);

void fields(benchmark::State& state, BinOp op, const Elem& fiber) {
  Value a = random_field(fiber);
  Value b = random_field(fiber);
  for (auto _ : state) benchmark::DoNotOptimize(apply(op, a, b));
}
BENCHMARK_CAPTURE(fields, comparison, BinOp::Lt, Elem::real());
BENCHMARK_CAPTURE(fields, int_sum, BinOp::Add, Elem::integer());
BENCHMARK_CAPTURE(fields, int_product, BinOp::Mul, Elem::integer());
BENCHMARK_CAPTURE(fields, complex_product, BinOp::Mul, Elem::complex());
BENCHMARK_CAPTURE(fields, matrix_product, BinOp::Mul, Elem::mat(2, 2));

void single(benchmark::State& state, BinOp op, const Elem& left, const Elem& right) {
  Value a = random_field(left, {});
  Value b = random_field(right, {});
  for (auto _ : state) benchmark::DoNotOptimize(apply(op, a, b));
}
BENCHMARK_CAPTURE(single, real_sum, BinOp::Add, Elem::real(), Elem::real());
BENCHMARK_CAPTURE(single, moved_site, BinOp::Add, Elem::site(2), Elem::extent(2));
BENCHMARK_CAPTURE(single, complex_product, BinOp::Mul, Elem::complex(), Elem::complex());
BENCHMARK_CAPTURE(single, scaled_vector, BinOp::Mul, Elem::real(), Elem::vec_of(Elem::real(), 3));

}  // namespace
}  // namespace sorvel_eval::eval

int main(int argc, char** argv) { return bench::run_as_the_program(argc, argv); }
