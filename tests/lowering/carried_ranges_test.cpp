// The checks of Int arithmetic that a fold's loop carries from pass to pass, as `index_ranges`
// leaves them.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"

namespace sorvel::kernel::lower {
namespace {

/// The checked operations inside loops that repeat until a `Break`.
int rings_in_loops(const Block& block, bool in_loop) {
  int rings = 0;
  for (const Stmt& statement : block) {
    if (in_loop && statement.as<stmt::Ring>()) ++rings;
    for (const Block* inner : blocks(statement)) {
      rings += rings_in_loops(*inner, in_loop || statement.as<stmt::Loop>());
    }
  }
  return rings;
}

TEST(CarriedRanges, AFoldsAccumulatorsThatItsPassesBoundAreAddedWithoutACheck) {
  struct Case {
    std::string_view update;
    int rings;  ///< Left in the fold's loop after the pass.
  };
  const Case cases[] = {
      // A walk of one to three sites back for at most 16 passes: only the sum with the step's
      // count, which no range bounds, is checked, once where the guard reads it and once in the
      // body.
      {"depth <- for i in 0..40 { k of (reduce s := (at: i, k: 0) while link(at of s) != (at of "
       "s) : { max_iter: 16 } { (at: link(at of s), k: (k of s) + 1) }) }",
       2},
      // A count and a running sum of counts beside a value that triples: the tripling is
      // checked, the count and the sum are not.
      {"depth <- for i in 0..40 { total of (reduce s := (x: i + 1, k: 0, total: 0) while (x of s) "
       "!= 1 : { max_iter: 200 } { (x: if mod(x of s, 2) == 0 then div(x of s, 2) else 3 * (x of "
       "s) + 1, k: (k of s) + 1, total: (total of s) + (k of s)) }) }",
       1},
      // A walk whose range stands still at once, beside a count that grows for as long as the
      // default `max_iter` lets it: the count alone is checked.
      {"depth <- for i in 0..24 { k of (reduce s := (x: i, k: 0) while (x of s) > 5 { (x: mod(7 * "
       "(x of s) + 3, 11), k: (k of s) + 1) }) }",
       1},
  };
  for (auto [update, rings] : cases) {
    SCOPED_TRACE(update);
    std::string text = base::format(R"(state tick = 0
state depth = for i in 0..40 {{ 0 }}
link(k) = if mod(k, 8) == 0 then k else k - 1 - mod(k * 5 + tick, 3)
every none {{ {} }}
)",
                                    update);
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      Unit unit = Lowered(text).batch(target).value();
      int before = 0;
      bool narrowed = false;
      ASSERT_TRUE(prepare(unit, target, [&](std::string_view pass, const Unit& seen) {
        narrowed = narrowed || pass == "index_ranges";
        if (!narrowed) before = rings_in_loops(seen.body, false);
      }));
      EXPECT_GT(before, rings) << dump(unit, unit.body);
      EXPECT_EQ(rings_in_loops(unit.body, false), rings) << dump(unit, unit.body);
    }
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
