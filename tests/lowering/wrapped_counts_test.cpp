// The remainders of the samples of a state that only remainders by constants and small constants
// write, as the middle of a row on wasm takes them.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"

namespace sorvel::kernel::lower {
namespace {

/// Whether the branch runs the middle of a row where the host found the planes that it reads in
/// their spans: its test is that the row's flag is not raised.
bool runs_where_bounded(const Unit& unit, const stmt::If& branch) {
  auto test = unit.exprs.as<ex::Not>(branch.condition);
  auto flag = test ? unit.exprs.as<ex::R>(test->operand) : std::nullopt;
  return flag && unit.registers[flag->reg.index].name == "row_failed";
}

/// The remainders that the statements of the blocks compute.
int remainders(const Unit& unit, const Block& block) {
  int found = 0;
  for_each_statement(block, [&](const Stmt& statement) {
    for (Ex expression : expressions(statement)) {
      if (any_expression(unit.exprs, expression, [&](Ex inner) {
            auto bin = unit.exprs.as<ex::Bin>(inner);
            return bin && bin->op == BOp::IRem;
          })) {
        ++found;
      }
    }
  });
  return found;
}

/// The middles that run where their planes are bounded, and the remainders that they compute.
struct Middles {
  int count = 0;
  int remainders = 0;
};

Middles bounded_middles(const Unit& unit) {
  Middles middles;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* branch = statement.as<stmt::If>();
    if (!branch || !runs_where_bounded(unit, *branch)) return;
    ++middles.count;
    middles.remainders += remainders(unit, branch->then);
  });
  return middles;
}

TEST(WrappedCounts, TheMiddleOfARowTakesARemainderOfASampleInItsSpanWithNoDivision) {
  const std::string_view cases[] = {
      // An excitable medium, whose cells count back to rest by `mod(x + 1, 5)`.
      R"(state cell = for (i, j) in [30, 32] { mod(i * j + 3 * i, 5) }
firing(i, j) = cell[mod(i, 30), mod(j, 32)] == 1
every none {
  cell <- for (i, j) in [30, 32] {
    hit := firing(i - 1, j) or firing(i + 1, j) or firing(i, j - 1) or firing(i, j + 1)
    if cell[i, j] == 0 then (if hit then 1 else 0) else mod(cell[i, j] + 1, 5)
  }
})",
      // A cyclic automaton of seven colours, the next colour compared with each neighbour.
      R"(state c = for (i, j) in [30, 32] { mod(i * i + j, 7) }
every none {
  c <- for (i, j) in [30, 32] {
    next := mod(c[i, j] + 1, 7)
    if c[mod(i - 1, 30), j] == next or c[i, mod(j + 1, 32)] == next then next else c[i, j]
  }
})",
      // Timers that count down by adding six modulo seven, and that a neighbour at three winds
      // up again from rest.
      R"(state t = for (i, j) in [30, 32] { mod(i * 7 + j, 7) }
every none {
  t <- for (i, j) in [30, 32] {
    if t[i, j] == 0 then (if t[mod(i + 1, 30), j] == 3 then 6 else 0) else mod(t[i, j] + 6, 7)
  }
})",
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(text);
    Unit unit = Lowered(text).batch(Target::Wasm).value();
    ASSERT_TRUE(prepare(unit, Target::Wasm));
    Middles middles = bounded_middles(unit);
    EXPECT_GT(middles.count, 0) << dump(unit, unit.body);
    EXPECT_EQ(middles.remainders, 0) << dump(unit, unit.body);
    EXPECT_FALSE(unit.bounded.empty());
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
