// The checks of Int arithmetic that a fold's loop carries from pass to pass, as `index_ranges`
// leaves them.

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"

namespace sorvel::kernel::lower {
namespace {

/// The statements of a kind inside loops that repeat until a `Break`.
template <typename Kind>
int in_loops(const Block& block, bool in_loop = false) {
  int found = 0;
  for (const Stmt& statement : block) {
    if (in_loop && statement.as<Kind>()) ++found;
    for (const Block* inner : blocks(statement)) {
      found += in_loops<Kind>(*inner, in_loop || statement.as<stmt::Loop>());
    }
  }
  return found;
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
        if (!narrowed) before = in_loops<stmt::Ring>(seen.body);
      }));
      EXPECT_GT(before, rings) << dump(unit, unit.body);
      EXPECT_EQ(in_loops<stmt::Ring>(unit.body), rings) << dump(unit, unit.body);
    }
  }
}

/// The corrections `r < 0 ? …` of a remainder or a quotient below 0, as `mod` and `div` make
/// them, inside loops that repeat until a `Break`.
int corrections_in_loops(const Unit& unit, const Block& block, bool in_loop = false) {
  int found = 0;
  for (const Stmt& statement : block) {
    for (Ex expression : expressions(statement)) {
      any_expression(unit.exprs, expression, [&](Ex inner) {
        auto choice = unit.exprs.as<ex::Sel>(inner);
        auto test = choice ? unit.exprs.as<ex::Bin>(choice->condition) : std::nullopt;
        auto zero = test ? unit.exprs.as<ex::I>(test->right) : std::nullopt;
        if (in_loop && test && test->op == BOp::ILt && zero && zero->value == 0) ++found;
        return false;
      });
    }
    for (const Block* inner : blocks(statement)) {
      found += corrections_in_loops(unit, *inner, in_loop || statement.as<stmt::Loop>());
    }
  }
  return found;
}

/// The update of a rod of Ints to `site` at each site, which may read `f`, a function of one Int,
/// after the passes for the target. `2 * u[i] + …` grows without bound, and keeps no span.
Unit rod_through(std::string_view f, std::string_view site, Target target) {
  std::string text = base::format(
      "state u = for i in 0..40 {{ i }}\nf(x: Int) = {}\n"
      "every none {{ u <- for i in 0..40 {{ {} }} }}\n",
      f, site);
  Unit unit = Lowered(text).batch(target).value();
  EXPECT_TRUE(prepare(unit, target));
  return unit;
}

TEST(CarriedRanges, AFoldsBodyTakesItsGuardAsHoldingUntilItAssignsWhatTheGuardReads) {
  struct Case {
    std::string_view fold;  ///< Of `x`, any Int.
    bool corrected;         ///< Whether a `div` or `mod` of the fold still corrects its answer.
  };
  const Case cases[] = {
      // The digits of a positive number, and a value at least 10 divided by three.
      {"n of (reduce d := (n: 0, rest: x) while (rest of d) > 0 : { max_iter: 20 } { (n: (n of "
       "d) + mod(rest of d, 10), rest: div(rest of d, 10)) })",
       false},
      {"reduce y := x while y >= 10 : { max_iter: 50 } { div(y, 3) + mod(y, 3) }", false},
      // A guard that says nothing of the sign, and one that reads another value.
      {"reduce y := x while y != 0 : { max_iter: 50 } { div(y, 3) }", true},
      {"k of (reduce s := (k: 0, y: x) while (k of s) < 5 { (k: (k of s) + 1, y: div(y of s, 3)) "
       "})",
       true},
  };
  for (auto [fold, corrected] : cases) {
    SCOPED_TRACE(fold);
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      Unit unit = rod_through(fold, "2 * u[i] + f(u[i])", target);
      EXPECT_EQ(corrections_in_loops(unit, unit.body) > 0, corrected) << dump(unit, unit.body);
    }
  }
}

/// The binary operations of each of `ops` that the unit's statements compute.
int operations(const Unit& unit, std::initializer_list<BOp> ops) {
  int found = 0;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    for (Ex expression : expressions(statement)) {
      any_expression(unit.exprs, expression, [&](Ex inner) {
        auto bin = unit.exprs.as<ex::Bin>(inner);
        found += bin && std::ranges::find(ops, bin->op) != ops.end();
        return false;
      });
    }
  });
  return found;
}

TEST(CarriedRanges, AQuotientOfAPositiveIntByAConstantIsUnsignedWhereTheTargetTakesItSo) {
  struct Case {
    std::string_view argument;  ///< Of `u[i]`, which may be any Int.
    std::string_view body;      ///< Of `x`.
    bool positive;              ///< Whether its quotients and remainders are of Ints at least 0.
  };
  const Case cases[] = {
      // The digits of a positive number, past the fold's guard.
      {"u[i]",
       "n of (reduce d := (n: 0, rest: x) while (rest of d) > 0 : { max_iter: 20 } { (n: (n of "
       "d) + mod(rest of d, 10), rest: div(rest of d, 10)) })",
       true},
      // A remainder of a square, and a quotient of a remainder; then of a value of either sign.
      {"mod(u[i], 1000)", "mod(x * x, 999) + div(x, 7)", true},
      {"u[i] - 20", "div(x, 7) + mod(x, 7)", false},
  };
  for (auto [argument, body, positive] : cases) {
    SCOPED_TRACE(body);
    std::string site = base::format("2 * u[i] + f({})", argument);
    auto counts = [&](Target target) {
      Unit unit = rod_through(body, site, target);
      return std::pair(operations(unit, {BOp::IDiv, BOp::IRem}),
                       operations(unit, {BOp::UDiv, BOp::URem}));
    };
    auto [signed_on_bytecode, unsigned_on_bytecode] = counts(Target::Bytecode);
    auto [signed_on_wasm, unsigned_on_wasm] = counts(Target::Wasm);
    EXPECT_EQ(unsigned_on_bytecode, 0);
    EXPECT_EQ(unsigned_on_wasm > 0, positive);
    EXPECT_EQ(signed_on_wasm < signed_on_bytecode, positive);
  }
}

TEST(CarriedRanges, AFoldThatItsGuardEndsWithinItsCapChecksNoCap) {
  struct Case {
    std::string_view fold;  ///< Of `x`, which lies in [0, 10⁶) where the state is in its span.
    /// Whether a pass may still reach `max_iter` there, and where the state may hold any Int.
    bool capped_in_span;
    bool capped_anywhere;
  };
  const Case cases[] = {
      // The digits of a number, by division by ten: six passes below a million, nineteen of
      // any Int.
      {"n of (reduce d := (n: 0, rest: x) while (rest of d) > 0 : { max_iter: 20 } { (n: (n of "
       "d) + 1, rest: div(rest of d, 10)) })",
       false, false},
      // Halving, whose guard takes `and`: sixty-three passes of any Int.
      {"reduce y := x while y > 1 and y != 0 : { max_iter: 63 } { div(y, 2) }", false, false},
      // A count down by ten thousand, a hundred passes below a million, and any number of others.
      {"reduce y := x while y >= 0 : { max_iter: 101 } { y - 10000 }", false, true},
      // Six passes where the cap allows five, and a walk whose guard the ranges never decide.
      {"n of (reduce d := (n: 0, rest: x) while (rest of d) > 0 : { max_iter: 5 } { (n: (n of "
       "d) + 1, rest: div(rest of d, 10)) })",
       true, true},
      {"reduce y := x + 1 while y != 1 : { max_iter: 500 } { if mod(y, 2) == 0 then div(y, 2) "
       "else 3 * y + 1 }",
       true, true},
  };
  for (auto [fold, capped_in_span, capped_anywhere] : cases) {
    SCOPED_TRACE(fold);
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      // The state is kept within [0, 10⁶), where the host finds it there.
      Unit unit = rod_through(fold, "mod(u[i] + f(u[i]), 1000000)", target);
      int in_span = 0;
      int anywhere = 0;
      for (const Stmt& statement : unit.body) {
        const auto* versions = statement.as<stmt::If>();
        if (!versions) continue;
        in_span += in_loops<stmt::Check>(versions->then);
        anywhere += in_loops<stmt::Check>(versions->otherwise);
      }
      EXPECT_EQ(in_span > 0, capped_in_span) << dump(unit, unit.body);
      EXPECT_EQ(anywhere > 0, capped_anywhere) << dump(unit, unit.body);
    }
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
