#include "sorvel/graph/walk.h"
#include "tests/elaborate/cases.h"

namespace sorvel::graph {
namespace {

constexpr std::string_view values = R"(port p = 0.5
port q = 3.0
v = array([1.0, 2.0])
fiber Pair = (a: Real, b: Real)
cube(x) = x ^ 3
mixed(a: Real, b: Real) = a * a * b
)";

/// The derivative of `body`, a function of `x`, at `p`.
std::string slope_of(std::string_view body) { return base::format("f'(p)\nf(x) = {}", body); }

TEST(Derivatives, BothSpellingsAndEveryOrder) {
  expect_same_nodes(values, {
                                {"sin'(p)", "cos(p)"},
                                {"cube'(p)", "cube(:p)"},
                                {"cube''(p)", "3 * (2 * p)"},
                                {"mixed(p, :q)", "mixed(p, :7.0)"},
                                {"mixed(:p, :q)", "p + p"},
                                {"atan2(:p, q)", "q / (q * q + p * p)"},
                                {"complex(:p, q)", "complex(1.0, 0.0 * q)"},
                                {"g'(q)\ng(y) = cube'(y)", "3 * (2 * q)"},
                            });
}

TEST(Derivatives, FoldConstantsButKeepTheBoxesThatCount) {
  expect_same_nodes(values,
                    {
                        {slope_of("q + 2"), "0.0"},
                        {slope_of("3 * x - x / q"), "3 - 1.0 / q"},
                        {slope_of("x ^ q"), "q * p ^ (q - 1.0)"},
                        {slope_of("if x > 1 then x else 2"), "if p > 1 then 1.0 else 0.0"},
                        {slope_of("Pair(x * x, q)"), "Pair(p + p, 0.0 * q)"},
                        {slope_of("sum(x + v)"), "sum(1.0 + 0.0 * (p + v))"},
                        {slope_of("concat(x * v, v)"), "concat(v + 0.0 * (p * v), 0.0 * v)"},
                        {slope_of("[x + v, v][0][1]"), "[1.0 + 0.0 * (p + v), 0.0 * v][0][1]"},
                    });
}

TEST(Derivatives, NoMarkSurvives) {
  Document doc(std::string(values) +
               "f(x) = clamp(exp(x * cube'(x)), [q, 1.0]) + norm(vec(x, sqrt(x)))\ny = f''(p)\n");
  ASSERT_THAT(doc.messages, testing::IsEmpty());
  for (std::size_t node = 0; node < doc.graph.size(); ++node) {
    if (!doc.graph.is<Op::Mark>(NodeId(node))) continue;
    EXPECT_FALSE(Readers(doc.graph, NodeId(node)).reads(doc.node("y")));
  }
}

TEST(Derivatives, Refusals) {
  expect_one_fault(
      values, {
                  {"y = cube'(p, q)", "`cube'`: the prime applies to a univariate head"},
                  {"y = cube'(:p)", "`cube'`: the prime is sugar for the colon form"},
                  {"y = mixed'(p)", "the prime reads a univariate head, and `mixed` takes 2"},
                  {"y = line'(p)",
                   "`line` is a view constructor and has no derivative — the roster (spec §9)"},
                  {"y = nope'(p)", "unknown function `nope`"},
                  {"y = Pair(:p, q)", "`Pair` is not a function"},
                  {"y = cube'(p) : { a: 1 }", "a derivative is a value"},
                  {"y = min(:p, q)", "`min`: `min`'s derivative follows the winning sample"},
                  {"f(x) = clamp(x, [0, x])\ny = f'(p)",
                   "this band moves with the differentiation variable"},
                  {"f(x) = floor(x)\ny = f'(p)", "`f`: `floor` carries no derivative rule"},
                  {"f(x) = sum(for i in 0..2 { x })\ny = f'(p)", "a comprehension's adjoint"},
                  {"f(x) = f'(x)\ny = f'(p)", "recursion in `f`"},
              });
}

}  // namespace
}  // namespace sorvel::graph
