// Reads of a field under a guard, in a loop whose range the field's box covers only at run time.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/fail_codes.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"

namespace sorvel::kernel::lower {
namespace {

/// The checks of site reads under a guard, at any depth of the block: each stands where its read
/// is, in the pass of its loop.
std::size_t guarded_checks(const Block& block) {
  std::size_t checks = 0;
  for_each_statement(block, [&](const Stmt& statement) {
    const auto* check = statement.as<stmt::Check>();
    checks += check && check->code == FailCode::SiteRead && check->guard;
  });
  return checks;
}

TEST(GuardedReads,
     AReadThatTheLoopsRangeAndTheBoxProveIsCheckedOnceBeforeTheLoopsAndNotAtEachPass) {
  // Each pull reads the places of the other bodies only under its test, and the places move as a
  // whole field, whose box the unit learns only when it runs.
  struct Pull {
    std::string body;
    /// Whether the test stays in the loop. A test of `j` against the site that sets the passes
    /// on either side of it apart splits the loop at the site instead, into loops whose reads have
    /// no guard.
    bool tested;
  };
  const Pull pulls[] = {
      // By `j != i`.
      {R"(if j != i then {
      d := p[j] - p[i]
      a + d / (0.01 + dot(d, d))
    } else a)",
       true},
      // By `j < i`, and the reaction of the later body for `j > i`.
      {R"(if j < i then a + (p[i] - p[j]) / (0.01 + dot(p[i] - p[j], p[i] - p[j]))
    else if j > i then a - (p[j] - p[i]) / (0.01 + dot(p[j] - p[i], p[j] - p[i]))
    else a)",
       false},
      // Under a mask of the living bodies.
      {R"(if alive[j] then {
      d := p[j] - p[i]
      a + d / (0.01 + dot(d, d))
    } else a)",
       true},
  };
  for (const auto& [pull, tested] : pulls) {
    SCOPED_TRACE(pull);
    Lowered document(R"(n = 100
state p = for i in 0..n { vec(sin(1.1 * i), cos(2.3 * i)) }
state v = for i in 0..n { vec(0.0, 0.0) }
state alive = for i in 0..n { mod(i, 3) != 1 }
every none {
  v <- for i in 0..n {
    v[i] + 0.01 * (reduce a := vec(0.0, 0.0) for j in 0..n {
    )" + pull + R"(
    })
  }
  p <- p + 0.01 * v
  alive <- for i in 0..n { alive[i] and dot(p[i], p[i]) < 4.0 }
}
)");
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      Result<Unit> unit = document.batch(target);
      ASSERT_TRUE(unit) << unit.error();
      ASSERT_TRUE(prepare(*unit, target));
      if (!tested) {
        EXPECT_EQ(guarded_checks(unit->body), 0u) << dump(*unit, unit->body);
        continue;
      }
      // The step chooses, once, between the loops with no check of those reads and the loops as
      // they were, which check each read at each pass where its test holds.
      const stmt::If* choice = nullptr;
      for (const Stmt& statement : unit->body) {
        const auto* test = statement.as<stmt::If>();
        if (test && holds<stmt::For>(test->then)) choice = test;
      }
      ASSERT_NE(choice, nullptr) << dump(*unit, unit->body);
      EXPECT_EQ(guarded_checks(choice->then), 0u) << dump(*unit, choice->then);
      EXPECT_GT(guarded_checks(choice->otherwise), 0u) << dump(*unit, choice->otherwise);
    }
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
