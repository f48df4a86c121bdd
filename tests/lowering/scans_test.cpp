// A fold whose every value a later loop reads, along a rod, runs in two passes over parts where
// its answer does not hang on how its passes are grouped: the parts' answers first, and then each
// part's values from the fold of the parts before it.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/os/pool.h"
#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"

namespace sorvel::kernel::lower {
namespace {

/// Whether the unit allocates a plane of the values that a fold's parts start from.
bool scans_in_parts(const Unit& unit) {
  return any_statement(unit.body, [&](const Stmt& statement) {
    const auto* alloc = statement.as<stmt::Alloc>();
    return alloc && unit.reg(alloc->reg).name.ends_with("_carries");
  });
}

/// The checked additions of the unit.
int checked_sums(const Unit& unit) {
  int sums = 0;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* ring = statement.as<stmt::Ring>();
    if (ring && ring->op == RingOp::Add) ++sums;
  });
  return sums;
}

TEST(Scans, AFoldThatALaterLoopReadsAtEverySiteRunsInPartsWhereItsBitsHold) {
  // A process of one thread keeps every scan whole, where its two passes would only add work.
  const bool shares = platform::os::usable_cores() > 1;
  struct Case {
    std::string_view fold;
    bool in_parts;
  };
  const Case cases[] = {
      {"fold m := 0.0 for i in 0..n : { max_iter: n } { max(m, rod[i]) }", true},
      {"fold m := 1.0 for i in 0..n : { max_iter: n } { lesser(m, chill(i)) }", true},
      // The accumulator second keeps the last NaN, so the start must be none.
      {"fold m := 1.0 for i in 0..n : { max_iter: n } { min(chill(i), m) }", true},
      {"fold m := rod[0] for i in 0..n : { max_iter: n } { max(rod[i], m) }", false},
      {"fold c := 0 for i in 0..n : { max_iter: n } { c + (if rod[i] > 0.5 then 1 else 0) }", true},
      // A checked sum adds its parts plainly, and the second pass checks it as written.
      {"fold s := 7 for i in 0..n : { max_iter: n } { s + counts[i] }", true},
      // A sum of Reals hangs on its order, and so does a step that is no choice or sum.
      {"fold m := 0.0 for i in 0..n : { max_iter: n } { m + rod[i] }", false},
      {"fold m := 0.0 for i in 0..n : { max_iter: n } { 0.5 * m + rod[i] }", false},
  };
  for (auto [fold, in_parts] : cases) {
    SCOPED_TRACE(fold);
    std::string text = base::format(R"(n = 4096
state rod = for i in 0..n {{ sin(0.37 * i) }}
state counts = for i in 0..n {{ mod(i * 7, 13) }}
chill(i) = rod[i] * rod[i] - rod[i]
lesser(a, b) = min(a, b)
every none {{
  front := {}
  rod <- for i in 0..n {{ 0.999 * rod[i] + 0.0005 * front[i] }}
}}
)",
                                    fold);
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      SCOPED_TRACE(spec::target_name(target));
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target));
      EXPECT_EQ(scans_in_parts(unit), in_parts && shares) << dump(unit, unit.body);
      if (fold.find("counts[i]") != std::string_view::npos) {
        // The second pass alone checks the sum.
        EXPECT_EQ(checked_sums(unit), 1) << dump(unit, unit.body);
      }
    }
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
