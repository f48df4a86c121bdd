// Counted folds that leave once their state stands still, and those that must run every pass.

#include <gtest/gtest.h>

#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"

namespace sorvel::kernel::lower {
namespace {

/// The unit of `main` on `target` once `settle_folds` has run.
Unit settled(std::string_view source, Target target) {
  Lowered lowered(source);
  Result<Unit> lowered_unit = lowered.cone(target);
  EXPECT_TRUE(lowered_unit) << lowered_unit.error();
  Unit unit = *std::move(lowered_unit);
  std::optional<Unit> after;
  EXPECT_TRUE(prepare(unit, target, [&](std::string_view name, const Unit& passed) {
    if (name == "settle_folds") after = passed;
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
      Unit unit = settled(source, target);
      // The site loop stays a `For`; only the fold's own loop may become a `Loop`.
      EXPECT_EQ(holds<stmt::Loop>(unit.body), leaves) << dump(unit, unit.body);
    }
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
