// The remainders of the samples of a state that only remainders by constants and small constants
// write, as the middle of a row on wasm takes them.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "sorvel/kernel/lower/carried_states.h"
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
            return bin && (bin->op == BOp::IRem || bin->op == BOp::URem);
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

/// Forms of a state that only remainders by constants and small constants write, on a board of
/// the given size: an excitable medium whose cells count back to rest by `mod(x + 1, 5)` and fire
/// where a neighbour fires, tested one by one or by a `reduce`; a cyclic automaton of seven
/// colours, the next colour compared with each neighbour; timers that count down by adding six
/// modulo seven, and that a neighbour at three winds up again from rest.
std::vector<std::string> wrapped_forms(int rows, int columns) {
  return {
      base::format(R"(state cell = for (i, j) in [{0}, {1}] {{ mod(i * j + 3 * i, 5) }}
firing(i, j) = cell[mod(i, {0}), mod(j, {1})] == 1
every none {{
  cell <- for (i, j) in [{0}, {1}] {{
    hit := firing(i - 1, j) or firing(i + 1, j) or firing(i, j - 1) or firing(i, j + 1)
    if cell[i, j] == 0 then (if hit then 1 else 0) else mod(cell[i, j] + 1, 5)
  }}
}})",
                   rows, columns),
      base::format(R"(state cell = for (i, j) in [{0}, {1}] {{ mod(i * j + 3 * i, 5) }}
firing(i, j) = cell[mod(i, {0}), mod(j, {1})] == 1
every none {{
  cell <- for (i, j) in [{0}, {1}] {{
    hit := reduce seen := false for d in 0..4 {{
      seen or (if d == 0 then firing(i - 1, j) else if d == 1 then firing(i + 1, j)
        else if d == 2 then firing(i, j - 1) else firing(i, j + 1))
    }}
    if cell[i, j] == 0 then (if hit then 1 else 0) else mod(cell[i, j] + 1, 5)
  }}
}})",
                   rows, columns),
      base::format(R"(state c = for (i, j) in [{0}, {1}] {{ mod(i * i + j, 7) }}
every none {{
  c <- for (i, j) in [{0}, {1}] {{
    next := mod(c[i, j] + 1, 7)
    if c[mod(i - 1, {0}), j] == next or c[i, mod(j + 1, {1})] == next then next else c[i, j]
  }}
}})",
                   rows, columns),
      base::format(R"(state t = for (i, j) in [{0}, {1}] {{ mod(i * 7 + j, 7) }}
every none {{
  t <- for (i, j) in [{0}, {1}] {{
    if t[i, j] == 0 then (if t[mod(i + 1, {0}), j] == 3 then 6 else 0) else mod(t[i, j] + 6, 7)
  }}
}})",
                   rows, columns),
  };
}

TEST(WrappedCounts, TheMiddleOfARowTakesARemainderOfASampleInItsSpanWithNoDivision) {
  for (const std::string& text : wrapped_forms(30, 32)) {
    SCOPED_TRACE(text);
    Unit unit = Lowered(text).batch(Target::Wasm).value();
    ASSERT_TRUE(prepare(unit, Target::Wasm));
    Middles middles = bounded_middles(unit);
    EXPECT_GT(middles.count, 0) << dump(unit, unit.body);
    EXPECT_EQ(middles.remainders, 0) << dump(unit, unit.body);
    EXPECT_FALSE(unit.bounded.empty());
  }
}

TEST(WrappedCounts, APlaneThatAStepWroteIsNotTestedAgainWhereTheStepKeepsItsSamplesInTheSpan) {
  // The host tests a plane as read against its span once, and takes its steps in one call, where
  // the unit's writes are proven to keep to it, which the row's checked copy and its middle,
  // sharing their registers, hide in the unit as prepared.
  for (auto [rows, columns] : {std::pair(30, 32), std::pair(100, 130)}) {
    for (const std::string& text : wrapped_forms(rows, columns)) {
      SCOPED_TRACE(text);
      Unit unit = Lowered(text).batch(Target::Wasm).value();
      ASSERT_TRUE(prepare(unit, Target::Wasm));
      ASSERT_FALSE(unit.bounded.empty());
      for (const BoundedPlane& plane : unit.bounded) EXPECT_TRUE(plane.written_within);
      EXPECT_EQ(carried_states(unit).size(), 1);
    }
  }
  // A sample doubled, or less three times a neighbour, may leave any span: each step tells the
  // host whether what it wrote still lies there, which the next reads, so the steps are taken in
  // one call all the same.
  constexpr std::string_view unbounded[] = {
      "d <- for (i, j) in [30, 32] { d[i, j] * 2 + d[mod(i + 1, 30), j] }",
      "d <- for (i, j) in [30, 32] { d[i, j] - 3 * d[i, mod(j + 1, 32)] }",
  };
  for (std::string_view update : unbounded) {
    SCOPED_TRACE(update);
    std::string text =
        base::format("state d = for (i, j) in [30, 32] {{ i - j }}\nevery none {{ {} }}\n", update);
    Unit unit = Lowered(text).batch(Target::Wasm).value();
    ASSERT_TRUE(prepare(unit, Target::Wasm));
    ASSERT_FALSE(unit.bounded.empty()) << dump(unit, unit.body);
    for (const BoundedPlane& plane : unit.bounded) {
      EXPECT_FALSE(plane.written_within);
      EXPECT_TRUE(plane.followed);
    }
    EXPECT_EQ(carried_states(unit).size(), 1);
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
