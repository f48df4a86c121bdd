// What a site loop of several axes computes from one coordinate alone, as the passes leave it.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"

namespace sorvel::kernel::lower {
namespace {

/// The calls of the library that the site loops compute at each site, and those computed
/// elsewhere.
struct Calls {
  int in_site_loops = 0;
  int elsewhere = 0;
};

void count_calls(const Unit& unit, const Block& block, bool in_site_loop, Calls& calls) {
  for (const Stmt& statement : block) {
    for (Ex expression : expressions(statement)) {
      any_expression(unit.exprs, expression, [&](Ex inner) {
        if (unit.exprs.as<ex::Call>(inner))
          ++(in_site_loop ? calls.in_site_loops : calls.elsewhere);
        return false;
      });
    }
    bool site_loop = in_site_loop || statement.as<stmt::MapBox>();
    for (const Block* inner : blocks(statement)) count_calls(unit, *inner, site_loop, calls);
  }
}

TEST(AxisTables, AFunctionOfOneCoordinateIsWorkedOutOnceForEachOfItsCoordinates) {
  struct Case {
    std::string_view update;
    int in_site_loops;  ///< The calls left to each site after the pass.
  };
  const Case cases[] = {
      // A coefficient of each axis, in the clause within the rim.
      {"u <- for (i, j) in [n, n] {\n in [0..1, 0..n] { u[i, j] }\n in [1..n, 0..n] { u[i, j] + "
       "across(i) * u[i - 1, j] + along(j) * u[i, j] }\n}",
       0},
      // A source of a function of each axis, their product and a division by one of them.
      {"u <- for (i, j) in [n, n] { u[i, j] + exp(-0.3 * i) * sin(0.9 * j) / (1.0 + j) }", 0},
      // Of three axes, the last.
      {"c <- for (i, j, k) in [3, 4, 5] { c[i, j, k] * exp(-0.1 * k) }", 0},
      // A function of two coordinates, and one of a site's value, stay at each site.
      {"u <- for (i, j) in [n, n] { u[i, j] + sin(0.1 * i * j) + cos(u[i, j]) }", 2},
  };
  for (auto [update, in_site_loops] : cases) {
    SCOPED_TRACE(update);
    std::string text = base::format(R"(n = 8
across(i) = 0.1 + 0.05 * sin(0.7 * i)
along(j) = 0.1 + 0.05 * cos(1.3 * j)
state u = for (i, j) in [n, n] {{ 1.0 * mod(i + 2 * j, 3) }}
state c = for (i, j, k) in [3, 4, 5] {{ 1.0 * (i + j * k) }}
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
        EXPECT_EQ(calls.elsewhere > 0, in_site_loops == 0) << dump(seen, seen.body);
      }));
    }
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
