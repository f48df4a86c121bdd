// A fold of truths by `and` or by `or` along a rod runs in parts, each joined from the fold's
// start, and the parts' answers are joined in order from it: both joins neither hang on grouping
// nor change by a start taken in again.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/os/pool.h"
#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "tests/lowering/lowered.h"

namespace sorvel::kernel::lower {
namespace {

TEST(JoinedTruths, AFoldOfTruthsByAndOrByOrRunsInParts) {
  struct Case {
    std::string_view fold;
    bool in_parts;
  };
  const Case cases[] = {
      {"reduce ok := true for i in 0..n { ok and rod[i] > -0.99 }", true},
      {"reduce seen := false for i in 0..n { rod[i] > 0.999 or seen }", true},
      {"reduce ok := true for i in 0..n { both(ok, calm(i)) }", true},
      // One that differs from the start takes it in again with every part, which `!=` does not
      // leave alone; and a choice by the truth so far is no join.
      {"reduce odd := true for i in 0..n { odd != (rod[i] > 0.0) }", false},
      {"reduce ok := true for i in 0..n { if ok then rod[i] > 0.0 else rod[i] < 0.5 }", false},
  };
  // A process of one thread keeps every fold whole, where its parts would only add work.
  const bool shares = platform::os::usable_cores() > 1;
  for (auto [fold, in_parts] : cases) {
    SCOPED_TRACE(fold);
    std::string text = base::format(R"(n = 4096
state rod = for i in 0..n {{ sin(0.37 * i) }}
both(a, b) = a and b
calm(i) = abs(rod[i]) < 0.9999
every none {{
  ok := {}
  rod <- for i in 0..n {{ if ok then 0.999 * rod[i] else rod[i] }}
}}
)",
                                    fold);
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      SCOPED_TRACE(spec::target_name(target));
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target));
      EXPECT_EQ(folds_in_parts(unit), in_parts && shares) << dump(unit, unit.body);
    }
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
