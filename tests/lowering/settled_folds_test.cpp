// Counted folds that leave once their state stands still, and those that must run every pass; the
// values of a fold that only reductions read, and the folds whose readers must keep them apart.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"

namespace sorvel::kernel::lower {
namespace {

/// The unit of `main` on `target` once the pass named `pass` has run, or once every pass has.
Unit prepared(std::string_view source, Target target,
              std::optional<std::string_view> pass = std::nullopt) {
  Lowered lowered(source);
  Result<Unit> lowered_unit = lowered.cone(target);
  EXPECT_TRUE(lowered_unit) << lowered_unit.error();
  Unit unit = *std::move(lowered_unit);
  std::optional<Unit> after;
  EXPECT_TRUE(prepare(unit, target, [&](std::string_view name, const Unit& passed) {
    if (!pass || name == *pass) after = passed;
  }));
  return *std::move(after);
}

TEST(SettledFolds, AFoldWhoseStepGivesItsStateBackUnderATestOfItLeavesAfterThatPass) {
  struct Case {
    std::string_view source;
    bool leaves;
  };
  const Case cases[] = {
      // An escape that the `else` keeps, over leaves of Real and Int.
      {R"(main = for i in 0..8 { k of (reduce s := (x: 0.0, y: 0.0, k: 0) for m in 0..50 {
  if (x of s) * (x of s) + (y of s) * (y of s) <= 4.0 then
    (x: (x of s) * (x of s) - (y of s) * (y of s) - 0.3 * i, y: 2.0 * (x of s) * (y of s) + 0.5, k: (k of s) + 1)
  else s
}) }
)",
       true},
      // A Complex guess that the `then` keeps, in a function.
      {R"(fiber Guess = (z: Complex, k: Int)
newton(s: Guess) = if abs((z of s) * (z of s) - 2.0) <= 1e-9 then s else Guess(0.5 * (z of s) + 1.0 / (z of s), (k of s) + 1)
main = for i in 0..8 { k of (reduce s := Guess(complex(1.0 + i, 0.5), 0) for m in 0..40 { newton(s) }) }
)",
       true},
      // One Int, and a test of equality.
      {R"(main = for i in 0..8 { reduce x := i + 2 for m in 0..90 { if x == 1 then x else div(x, 2) } }
)",
       true},
      // The step reads its pass, so a pass that keeps the state says nothing of the next.
      {R"(main = for i in 0..8 { reduce x := 1.0 * i for m in 0..9 { if x > 3.0 and m < 5 then x else x + 1.0 } }
)",
       false},
      // A leaf that every pass changes.
      {R"(main = for i in 0..8 { n of (reduce s := (x: 1.0 * i, n: 0) for m in 0..9 { (x: if (x of s) > 3.0 then x of s else 2.0 * (x of s), n: (n of s) + 1) }) }
)",
       false},
      // Every value of a `fold` is kept, so each pass stores one.
      {R"(main = for i in 0..8 { sum(fold x := 1.0 * i for m in 0..9 { if x > 3.0 then x else x + 1.0 }) }
)",
       false},
  };
  for (const auto& [source, leaves] : cases) {
    SCOPED_TRACE(source);
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      Unit unit = prepared(source, target, "settle_folds");
      // The site loop stays a `For`; only the fold's own loop may become a `Loop`.
      EXPECT_EQ(holds<stmt::Loop>(unit.body), leaves) << dump(unit, unit.body);
    }
  }
}

std::size_t scratch_planes(const Unit& unit) {
  std::size_t planes = 0;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    if (statement.as<stmt::Alloc>()) ++planes;
  });
  return planes;
}

TEST(FoldReaders, AFoldReadOnlyByReductionsTakesNoScratchAndStopsWhereItStandsStill) {
  struct Case {
    std::string_view source;
    bool fused;
    bool stops;  ///< Whether each site leaves its fold once the orbit stands still.
  };
  const Case cases[] = {
      // A count of the values of a Complex orbit that stay near.
      {R"(cubed(z, c) = z * z * z + c
main = for i in 0..8 {
  c := complex(0.3 * i - 1.2, 0.4)
  sum(for w in (fold z := c for k in 0..40 { if abs(z) <= 2.0 then cubed(z, c) else z }) { if abs(w) <= 2.0 then 1 else 0 })
}
)",
       true, true},
      // Two reductions of a logistic orbit, which never stands still.
      {R"(main = for i in 0..8 {
  orbit := fold x := 0.1 * i for k in 0..30 { 3.7 * x * (1.0 - x) }
  sum(orbit) + max(orbit)
}
)",
       true, false},
      // A mean of a function of the values, which takes in the still magnitude again and again.
      {R"(main = for i in 0..8 {
  c := complex(0.25 * i - 0.9, 0.3)
  mean(for w in (fold z := c for k in 0..25 { if abs(z) <= 2.0 then z * z + c else z }) { abs(w) })
}
)",
       true, false},
      // The largest value of an Int orbit that stands still at 1.
      {R"(main = for i in 0..8 {
  max(fold x := 7 + 4 * i for k in 0..120 { if x == 1 then x else if mod(x, 2) == 0 then div(x, 2) else 3 * x + 1 })
}
)",
       true, true},
      // A count that each value past the escape adds 1 to goes on to the end.
      {R"(main = for i in 0..8 {
  c := complex(0.3 * i - 1.2, 0.4)
  sum(for w in (fold z := c for k in 0..40 { if abs(z) <= 2.0 then z * z + c else z }) { if abs(w) > 2.0 then 1 else 0 })
}
)",
       true, false},
      // A reader that reads what another one works out.
      {R"(main = for i in 0..8 {
  orbit := fold x := 0.2 + 0.05 * i for k in 0..20 { 3.9 * x * (1.0 - x) }
  m := mean(orbit)
  sum(for x in orbit { (x - m) * (x - m) })
}
)",
       false, false},
      // A read of the orbit at another site than the reader's own.
      {R"(main = for i in 0..8 {
  orbit := fold x := 0.2 + 0.05 * i for k in 0..20 { 3.9 * x * (1.0 - x) }
  sum(for k in 0..21 { orbit[20 - k] * k })
}
)",
       false, false},
  };
  for (const auto& [source, fused, stops] : cases) {
    SCOPED_TRACE(source);
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      SCOPED_TRACE(static_cast<int>(target));
      Unit unit = prepared(source, target);
      // The answer's plane is the one left where the fold's values pass in registers.
      EXPECT_EQ(scratch_planes(unit) == 1, fused) << dump(unit, unit.body);
      EXPECT_EQ(holds<stmt::Loop>(unit.body), stops) << dump(unit, unit.body);
    }
  }
}

/// The most calls of `fun` in the body of one of the unit's innermost loops, of which unswitching
/// may have made copies.
std::size_t calls_in_loops(const Unit& unit, Fun fun) {
  std::size_t most = 0;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    if (!holds<stmt::Loop, stmt::For>(statement)) return;
    const Block& body = *blocks(statement).front();
    if (holds<stmt::Loop, stmt::For>(body)) return;
    std::size_t calls = 0;
    for (const Stmt& inner : body) {
      for (Ex expression : expressions(inner)) {
        auto call = unit.exprs.as<ex::Call>(expression);
        if (call && call->fun == fun) ++calls;
      }
    }
    most = std::max(most, calls);
  });
  return most;
}

TEST(FoldReaders, APassTakesTheMagnitudeThatThePassBeforeItWorkedOutOfItsState) {
  struct Case {
    std::string_view source;
    std::size_t magnitudes;  ///< Worked out in each pass.
  };
  const Case cases[] = {
      // The fold's test and the count's, of the same value.
      {R"(port turns = 40
main = for i in 0..8 {
  c := complex(0.3 * i - 1.2, 0.4)
  sum(for w in (fold z := c for k in 0..turns { if abs(z) <= 2.0 then z * z * z + c else z }) { if abs(w) <= 2.0 then 1 else 0 })
}
)",
       1},
      // The count tests another value than the fold does.
      {R"(port turns = 40
main = for i in 0..8 {
  c := complex(0.3 * i - 1.2, 0.4)
  sum(for w in (fold z := c for k in 0..turns { if abs(z) <= 2.0 then z * z * z + c else z }) { if abs(w - 1.0) <= 2.0 then 1 else 0 })
}
)",
       2},
  };
  for (const auto& [source, magnitudes] : cases) {
    SCOPED_TRACE(source);
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      Unit unit = prepared(source, target);
      EXPECT_EQ(calls_in_loops(unit, Fun::Hypot), magnitudes) << dump(unit, unit.body);
    }
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
