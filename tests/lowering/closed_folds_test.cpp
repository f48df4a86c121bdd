// A fold over a counted range whose every pass applies one operation with a constant to its
// accumulator takes that operation's closed form, and leaves no loop as long as its data says
// inside the site loop around it.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/shared_loops.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"
#include "tests/lowering/optimised.h"

namespace sorvel::kernel::lower {
namespace {

/// A ring of cells and numbers, each cell written by the fold that the case gives, which reads
/// `u[i]` and a count `m[i]` that runs from −3 to past 64.
std::string ring_of(std::string_view fold) {
  return base::format(R"(n = 257
rule = 110
state u = for i in 0..n {{ (i - 128) * 1234567 + mod(i, 5) }}
state m = for i in 0..n {{ mod(i * 37, 71) - 3 }}
bit(number: Int, place: Int) = mod(reduce x := number for k in 0..place {{ div(x, 2) }}, 2)
every none {{
  u <- for i in 0..n {{ {} }}
}}
)",
                      fold);
}

TEST(ClosedFolds, AFoldOfOneFixedStepTakesItsClosedFormAndTheOthersKeepTheirLoops) {
  struct Case {
    std::string_view fold;
    bool closed;
  };
  const Case cases[] = {
      // Halvings through a function and written out, quotients by a power of two and by 10, whose
      // powers pass the Int range past 18 passes, and one from a range that the data bounds.
      {"bit(rule, mod(m[i], 8)) + bit(u[i], m[i])", true},
      {"mod(reduce x := u[i] for k in 0..m[i] { div(x, 2) }, 2)", true},
      {"reduce x := u[i] for k in 0..m[i] { div(x, 16) }", true},
      {"mod(reduce x := u[i] for k in 0..m[i] { div(x, 10) }, 10)", true},
      {"reduce x := u[i] for k in m[i]..(2 * m[i] - 9) { div(x, 3) }", true},
      // Inside a comprehension that a sum reduces.
      {"sum(for j in 0..3 { bit(rule, j + m[i]) })", true},
      // Sums and differences of a fixed step, from either side, and products by 1 and 0.
      {"reduce s := u[i] for k in 0..m[i] { s + 7 }", true},
      {"reduce s := u[i] for k in 0..m[i] { -5 + s }", true},
      {"reduce s := u[i] for k in 0..m[i] { s - 3 }", true},
      {"(reduce p := u[i] for k in 0..m[i] { p * 1 }) + (reduce z := u[i] for k in 0..m[i] { z * 0 "
       "})",
       true},
      // Products by −1, and by 3 and −2 as far as the range holds them: to the least Int itself.
      {"reduce p := u[i] for k in 0..m[i] { -1 * p }", true},
      {"reduce p := mod(u[i], 7) - 3 for k in 0..mod(m[i], 30) { p * 3 }", true},
      {"reduce p := -mod(u[i], 2) for k in 0..mod(m[i], 64) { p * 2 }", true},
      {"reduce p := mod(u[i], 2) for k in 0..mod(m[i], 64) { p * -2 }", true},
      // A divisor that the data gives or of either sign, a step that reads the pass, a count that
      // could take c·m past the Int range, two operations, a product in an arm, whose wrapped
      // value the table does not give, Reals and a trajectory.
      {"reduce x := u[i] for k in 0..m[i] { div(x, 2 + mod(u[i], 3)) }", false},
      {"reduce x := u[i] for k in 0..m[i] { div(x, -2) }", false},
      {"reduce s := u[i] for k in 0..m[i] { s + k }", false},
      {"reduce s := u[i] for k in 0..m[i] : { max_iter: 4611686018427387904 } { s + 7 }", false},
      {"reduce x := u[i] for k in 0..m[i] { div(x, 2) + 1 }", false},
      {"if u[i] > 0 then reduce s := mod(u[i], 5) for k in 0..mod(m[i], 9) { s * 3 } else 0",
       false},
      {"floor(reduce r := 1.0 * u[i] for k in 0..m[i] { r * 0.5 })", false},
      {"(fold s := u[i] for k in 0..m[i] { s + 7 })[0]", false},
  };
  for (auto [fold, closed] : cases) {
    SCOPED_TRACE(fold);
    Lowered lowered(ring_of(fold));
    // The run reads the ports as the evaluator holds them, so it goes before the evaluator's step.
    std::string ran = lowered.run(lowered.batch(Target::Bytecode));
    EXPECT_EQ(ran, lowered.stepped());
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      SCOPED_TRACE(spec::target_name(target));
      Result<Unit> unit = lowered.batch(target);
      ASSERT_TRUE(unit) << unit.error();
      bool looped = true;
      ASSERT_TRUE(prepare(*unit, target, [&](std::string_view pass, const Unit& seen) {
        if (pass == "close_folds") looped = holds<stmt::For>(seen.body);
      }));
      EXPECT_EQ(looped, !closed) << dump(*unit, unit->body);
    }
  }
}

TEST(ClosedFolds, ARuleWhoseBitsAFoldFindsRunsItsSitesInVectorLanes) {
  // Where each site halves the rule as often as its neighbours spell, the loop of halvings kept
  // the site loop from running neighbouring sites side by side.
  const std::string_view updates[] = {
      "bit(rule, 4 * c[mod(i - 1, n)] + 2 * c[i] + c[mod(i + 1, n)])",
      "mod(reduce x := rule for k in 0..(4 * c[mod(i - 1, n)] + 2 * c[i] + c[mod(i + 1, n)]) "
      "{ div(x, 2) }, 2)",
      "mod(reduce x := 30 * rule for k in 0..(c[i] + 2 * c[mod(i + 1, n)]) { div(x, 4) }, 4)",
  };
  for (std::string_view update : updates) {
    SCOPED_TRACE(update);
    Lowered lowered(base::format(R"(n = 4096
rule = 110
state c = for i in 0..n {{ if mod(i * i * 7 + 3 * i, 13) < 5 then 1 else 0 }}
bit(number: Int, place: Int) = mod(reduce x := number for k in 0..place {{ div(x, 2) }}, 2)
every none {{
  c <- for i in 0..n {{ {} }}
}}
)",
                                 update));
    Result<Unit> unit = lowered.batch(Target::Wasm);
    ASSERT_TRUE(unit) << unit.error();
    ASSERT_TRUE(prepare(*unit, Target::Wasm));
    Result<platform::wasm::Bytes> module = module_of(*unit);
    ASSERT_TRUE(module) << module.error();
    EXPECT_GT(vector_instructions_in_loops(*module), 0U) << dump(*unit, unit->body);
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
