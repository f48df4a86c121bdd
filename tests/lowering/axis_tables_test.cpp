// What a site loop computes from one coordinate alone or from a window's offsets, as the passes
// leave it.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"

namespace sorvel::kernel::lower {
namespace {

/// The calls of the library and the Real divisions that the site loops compute at each site, and
/// those computed elsewhere.
struct Calls {
  int in_site_loops = 0;
  int elsewhere = 0;
};

void count_calls(const Unit& unit, const Block& block, bool in_site_loop, Calls& calls) {
  for (const Stmt& statement : block) {
    for (Ex expression : expressions(statement)) {
      any_expression(unit.exprs, expression, [&](Ex inner) {
        auto division = unit.exprs.as<ex::Bin>(inner);
        if (unit.exprs.as<ex::Call>(inner) || (division && division->op == BOp::Div))
          ++(in_site_loop ? calls.in_site_loops : calls.elsewhere);
        return false;
      });
    }
    bool site_loop = in_site_loop || statement.as<stmt::MapBox>();
    for (const Block* inner : blocks(statement)) count_calls(unit, *inner, site_loop, calls);
  }
}

TEST(AxisTables, AFunctionOfOneCoordinateOrOfAWindowsOffsetsIsWorkedOutBeforeTheSiteLoop) {
  struct Case {
    std::string_view update;
    int in_site_loops;   ///< The calls and divisions left to each site after the pass.
    bool tables = true;  ///< Whether the pass works any out before the loop.
  };
  const Case cases[] = {
      // A coefficient of each axis, in the clause within the rim.
      {"u <- for (i, j) in [n, n] {\n in [0..1, 0..n] { u[i, j] }\n in [1..n, 0..n] { u[i, j] + "
       "across(i) * u[i - 1, j] + along(j) * u[i, j] }\n}",
       0},
      // A source of a function of each axis, and their product's division by one of them, which
      // reads both.
      {"u <- for (i, j) in [n, n] { u[i, j] + exp(-0.3 * i) * sin(0.9 * j) / (1.0 + j) }", 1},
      // Of three axes, the last.
      {"c <- for (i, j, k) in [3, 4, 5] { c[i, j, k] * exp(-0.1 * k) }", 0},
      // A function of two coordinates, and one of a site's value, stay at each site.
      {"u <- for (i, j) in [n, n] { u[i, j] + sin(0.1 * i * j) + cos(u[i, j]) }", 2, false},
      // Through checked Int arithmetic that the box keeps in range.
      {"u <- for (i, j) in [n, n] { u[i, j] * sin(0.1 * (i - 1)) }", 0},
      // A bell over a window of more offsets than are written out, weights of a port over offsets
      // written out, a window of three axes, and a `reduce` over a long index.
      {"u <- for (i, j) in [n, n] { sum(for (a, b) in [11, 11] { exp(-(1.0 * a * a + b * b) / "
       "8.0) * u[mod(i + a - 5, n), mod(j + b - 5, n)] }) }",
       0},
      {"rod <- for i in 0..40 { sum(for a in 0..7 { 1.0 / (decay + (a - 3) * (a - 3)) * "
       "rod[mod(i + a - 3, 40)] }) }",
       0},
      // Arithmetic on literals alone, which the back ends fold, stays where it is written.
      {"rod <- for i in 0..40 { sum(for a in 0..7 { 1.0 / (1.0 + (a - 3) * (a - 3)) * "
       "rod[mod(i + a - 3, 40)] }) }",
       7, false},
      {"c <- for (i, j, k) in [3, 4, 5] { sum(for (a, b) in [2, 3] { c[i, mod(j + a, 4), mod(k + "
       "b, 5)] * sqrt(1.0 + a + b) }) }",
       0},
      {"rod <- for i in 0..40 { reduce s := 0.0 for k in 0..90 { s + cos(0.3 * k) * exp(-k / "
       "decay) * rod[mod(i + k, 40)] } }",
       0},
      // A site that walks until it escapes keeps its coordinates' division and call, which take
      // little beside its walk, and read from a table would keep it from starting beside the
      // site before it.
      {"u <- for (i, j) in [n, n] { reduce y := 3.2 * j / n while y < 100.0 : { max_iter: 99 } { "
       "y * y + sin(0.1 * i) } }",
       2, false},
      // Int arithmetic that may overflow stays checked at each site, where it fails.
      {"rod <- for i in 0..40 { sum(for a in 0..100 { sin(1.0 * ((a + far) * (a + far + i))) }) "
       "* rod[i] }",
       1, false},
  };
  for (auto [update, in_site_loops, tables] : cases) {
    SCOPED_TRACE(update);
    std::string text = base::format(R"(n = 8
across(i) = 0.1 + 0.05 * sin(0.7 * i)
along(j) = 0.1 + 0.05 * cos(1.3 * j)
state u = for (i, j) in [n, n] {{ 1.0 * mod(i + 2 * j, 3) }}
state c = for (i, j, k) in [3, 4, 5] {{ 1.0 * (i + j * k) }}
state rod = for i in 0..40 {{ 1.0 * mod(7 * i + 3, 5) }}
port decay = 30.0
port far = 3037000450
every none {{ {} }}
)",
                                    update);
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target, [&](std::string_view pass, const Unit& seen) {
        if (pass != "tabulate_axes") return;
        Calls calls;
        count_calls(seen, seen.body, false, calls);
        EXPECT_EQ(calls.in_site_loops, in_site_loops) << dump(seen, seen.body);
        EXPECT_EQ(calls.elsewhere > 0, tables) << dump(seen, seen.body);
      }));
    }
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
