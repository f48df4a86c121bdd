// The spans that the steps keep the Int planes of states in, and the copies of the loops that read
// those planes where the host found them in their spans, as the passes leave them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/format.h"
#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/sample_bounds.h"
#include "sorvel/kernel/lower/shared_loops.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"

namespace sorvel::kernel::lower {
namespace {

/// What the statements of a block check: their checked operations and their checks, and the
/// corrections of a remainder or a quotient that `mod` and `div` make where the dividend is below
/// 0, as `r < 0 ? …`.
struct Checked {
  int rings = 0;
  int checks = 0;
  int corrections = 0;
};

Checked checked(const Unit& unit, const Block& block) {
  Checked found;
  for_each_statement(block, [&](const Stmt& statement) {
    if (statement.as<stmt::Ring>()) ++found.rings;
    if (statement.as<stmt::Check>()) ++found.checks;
    for (Ex expression : expressions(statement)) {
      any_expression(unit.exprs, expression, [&](Ex inner) {
        auto choice = unit.exprs.as<ex::Sel>(inner);
        auto test = choice ? unit.exprs.as<ex::Bin>(choice->condition) : std::nullopt;
        if (test && test->op == BOp::ILt && unit.exprs.as<ex::I>(test->right) &&
            unit.exprs.as<ex::I>(test->right)->value == 0) {
          ++found.corrections;
        }
        return false;
      });
    }
  });
  return found;
}

/// The loops of the body that run where the planes are bounded, and their copies otherwise.
struct Versions {
  int count = 0;
  Checked bounded;
  Checked otherwise;
};

Versions versions(const Unit& unit) {
  Versions found;
  for (const Stmt& statement : unit.body) {
    const auto* branch = statement.as<stmt::If>();
    auto port = branch ? unit.exprs.as<ex::Port>(branch->condition) : std::nullopt;
    if (!port || port->part != PortPart::Bounded) continue;
    ++found.count;
    Checked then = checked(unit, branch->then);
    Checked otherwise = checked(unit, branch->otherwise);
    found.bounded.rings += then.rings, found.bounded.checks += then.checks;
    found.bounded.corrections += then.corrections;
    found.otherwise.rings += otherwise.rings, found.otherwise.checks += otherwise.checks;
    found.otherwise.corrections += otherwise.corrections;
  }
  return found;
}

TEST(KeptRanges, ALoopReadsTheSpanThatTheStepsKeepWhereTheHostFoundThePlaneInIt) {
  struct Case {
    std::string_view shape;
    std::string_view update;
    SampleSpan span;
    int rings;  ///< Left in the copy that reads the span: those that it does not prove.
    /// What the copy that reads the span does with the corrections of the state's own `div` and
    /// `mod`: drops them (fewer), or keeps them for wasm to shift and mask by a power of two.
    enum : std::uint8_t { None, Fewer, FewerButOnWasm } divides;
  };
  const Case cases[] = {
      // Cells of three states read from a table by their state and their window's count, inside
      // an inner comprehension: the place in the table needs no check.
      {"rule = [0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, "
       "0, "
       "0, 0]",
       "s <- for (i, j) in [12, 10] {\n  rule[10 * s[i, j] + sum(for (a, b) in [3, 3] {\n"
       "    if s[mod(i + a - 1, 12), mod(j + b - 1, 10)] == 1 then 1 else 0 }) ]\n}",
       {0, 2},
       0,
       Case::None},
      // Cells on a torus that `mod(…, 2)` keeps in {0, 1}, read in a sum of their neighbours: the
      // sum needs no check, and its remainder no correction but where wasm masks it.
      {"",
       "s <- for (i, j) in [12, 10] { mod(s[mod(i - 1, 12), j] + s[mod(i + 1, 12), j] + s[i, "
       "mod(j - 1, 10)] + s[i, mod(j + 1, 10)] + s[i, j], 2) }",
       {0, 1},
       0,
       Case::FewerButOnWasm},
      // A count that `mod` keeps below 7 whatever it adds, and a level that `min` and `max` keep
      // within [0, 50].
      {"",
       "s <- for (i, j) in [12, 10] { mod(s[i, j] + s[mod(i + 1, 12), j] + 1, 7) }",
       {0, 6},
       0,
       Case::Fewer},
      {"",
       "s <- for (i, j) in [12, 10] { max(min(s[i, j] + 3 * i - 10, 50), 0) }",
       {0, 50},
       0,
       Case::None},
      // Sums of the samples of windows, which the copies of the loop at the rims of the box
      // define again, each of them as plain as the middle: life by the sum of a window of 3 × 3
      // less the site, a row's window of five held at the rim through a function, and a square of
      // 5 × 5 on the torus.
      {"",
       "s <- for (i, j) in [12, 10] {\n  k := sum(for (a, b) in [3, 3] { s[mod(i + a - 1, 12), "
       "mod(j + b - 1, 10)] }) - s[i, j]\n  if k == 3 or (k == 2 and s[i, j] == 1) then 1 else "
       "0\n}",
       {0, 1},
       0,
       Case::None},
      {"near(i, j) = s[i, clamp(j, [0, 9])]",
       "s <- for (i, j) in [12, 10] { max(min(sum(for b in 0..5 { near(i, j + b - 2) }), 2), 0) }",
       {0, 2},
       0,
       Case::None},
      {"",
       "s <- for (i, j) in [12, 10] { max(min(sum(for (a, b) in [5, 5] { s[mod(i + a - 2, 12), "
       "mod(j + b - 2, 10)] }) - 20, 2), 0) }",
       {0, 2},
       0,
       Case::None},
  };
  for (const Case& shape : cases) {
    SCOPED_TRACE(shape.update);
    std::string text = base::format(
        "{}\nstate s = for (i, j) in [12, 10] {{ mod(i * 5 + j * 3, 3) }}\nevery none {{\n{}\n}}\n",
        shape.shape, shape.update);
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      SCOPED_TRACE(target == Target::Wasm ? "wasm" : "bytecode");
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target));
      ASSERT_EQ(unit.bounded.size(), 1) << dump(unit, unit.body);
      EXPECT_EQ(unit.bounded[0].span, shape.span);
      EXPECT_TRUE(unit.bounded[0].written_within);
      Versions found = versions(unit);
      ASSERT_GT(found.count, 0) << dump(unit, unit.body);
      EXPECT_EQ(found.bounded.rings, shape.rings * found.count) << dump(unit, unit.body);
      EXPECT_EQ(found.bounded.checks, 0) << dump(unit, unit.body);
      bool fewer = shape.divides == Case::Fewer ||
                   (shape.divides == Case::FewerButOnWasm && target != Target::Wasm);
      if (fewer) {
        EXPECT_LT(found.bounded.corrections, found.otherwise.corrections) << dump(unit, unit.body);
      } else {
        EXPECT_EQ(found.bounded.corrections, found.otherwise.corrections) << dump(unit, unit.body);
      }
      auto all = [](Checked both) { return both.rings + both.checks + both.corrections; };
      if (fewer || shape.divides == Case::None) {
        EXPECT_LT(all(found.bounded), all(found.otherwise)) << dump(unit, unit.body);
      }
    }
  }
}

/// How the body tells the host whether what it stored to a plane lies in the span: the raises of
/// a register by the samples that it stores, and the last statement, which tells it.
struct Told {
  int stores = 0;  ///< Of values other than constants, to the written field's buffer.
  int raises = 0;
  bool at_end = false;
};

Told told(const Unit& unit) {
  Told found;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    if (const auto* store = statement.as<stmt::Store>()) {
      if (!unit.exprs.as<ex::I>(store->value) && unit.ty_of(store->value) == Ty::Int) {
        ++found.stores;
      }
    }
    const auto* assign = statement.as<stmt::Assign>();
    auto raise = assign ? unit.exprs.as<ex::Bin>(assign->value) : std::nullopt;
    if (raise && raise->op == BOp::IOr && unit.reg(assign->reg).ty == Ty::Int) ++found.raises;
  });
  const auto* last = unit.body.empty() ? nullptr : unit.body.back().as<stmt::PortSet>();
  found.at_end = last && last->part == PortPart::Spanned;
  return found;
}

/// The loops, in the body or in an arm of an `If` there, that raise a register by what they store
/// but that no share takes a part of.
int unshared_raising_loops(const Unit& unit) {
  SharedLoops shared = shared_loops(unit);
  auto raises = [&](const Stmt& loop) {
    return any_statement(loop, [&](const Stmt& statement) {
      const auto* assign = statement.as<stmt::Assign>();
      auto raise = assign ? unit.exprs.as<ex::Bin>(assign->value) : std::nullopt;
      return raise && raise->op == BOp::IOr && unit.reg(assign->reg).ty == Ty::Int;
    });
  };
  int unshared = 0;
  auto weigh = [&](const Stmt& statement, const LoopPlace& place) {
    if (statement.as<stmt::For>() && raises(statement) &&
        std::ranges::find(shared.statements, place) == shared.statements.end()) {
      ++unshared;
    }
  };
  for (std::size_t at = 0; at < unit.body.size(); ++at) {
    weigh(unit.body[at], {at});
    const auto* branch = unit.body[at].as<stmt::If>();
    if (!branch) continue;
    for (std::size_t arm = 0; arm < 2; ++arm) {
      const Block& block = arm == 0 ? branch->then : branch->otherwise;
      for (std::size_t inner = 0; inner < block.size(); ++inner)
        weigh(block[inner], {at, arm, inner});
    }
  }
  return unshared;
}

TEST(KeptRanges, APlaneThatGrowsIsReadWithinItsSpanWhereTheStepBeforeToldTheHostItLayThere) {
  // Counts that may grow without bound: a sandpile toppled through functions, a count raised by a
  // hash of the site and of a step counter, and one of a box of three axes that a function of the
  // site raises. On wasm,
  // each reads the plane within a span whose top proves its addition, and each loop that stores
  // it raises a register of its own by what it stores, which leaves the loops shared out; the
  // bytecode's host tests no plane that it wrote, so there the sandpile keeps the span that its
  // steps keep, and the counts take none.
  struct Case {
    std::string_view text;
    bool kept_on_bytecode;
  };
  const Case cases[] = {
      {"share(x) = div(x, 4)\nkept(x) = mod(x, 4)\n"
       "state s = for (i, j) in [12, 10] { mod(i * 5 + j * 3, 3) }\nevery none {\n"
       "s <- for (i, j) in [12, 10] {\n  in [0..1, 0..10] { 0 }\n  in [11..12, 0..10] { 0 }\n"
       "  in [1..11, 0..1] { 0 }\n  in [1..11, 9..10] { 0 }\n  in [1..11, 1..9] {\n"
       "    kept(s[i, j]) + share(s[i - 1, j]) + share(s[i + 1, j]) + share(s[i, j - 1])\n"
       "      + share(s[i, j + 1]) + (if i == 6 and j == 5 then 1 else 0)\n  }\n}\n}\n",
       true},
      {"state t = 0\nstate s = for (i, j) in [12, 10] { 0 }\nevery none {\n  t <- t + 1\n"
       "  s <- for (i, j) in [12, 10] {\n"
       "    s[i, j] + (if mod((i * 10 + j) * 1103515245 + t * 12345, 7) < 3 then 1 else 0)\n"
       "  }\n}\n",
       false},
      {"bump(k) = if mod(k, 3) == 0 then 2 else 1\n"
       "state s = for (i, j, k) in [4, 5, 6] { i }\nevery none {\n"
       "  s <- for (i, j, k) in [4, 5, 6] { s[i, j, k] + bump(i + j * k) }\n}\n",
       false},
  };
  for (const Case& shape : cases) {
    SCOPED_TRACE(shape.text);
    Unit unit = Lowered(shape.text).batch(Target::Wasm).value();
    ASSERT_TRUE(prepare(unit, Target::Wasm));
    auto plane = std::ranges::find_if(unit.bounded, [&](const BoundedPlane& bounded) {
      return unit.port(bounded.slot).name == "s";
    });
    ASSERT_NE(plane, unit.bounded.end()) << dump(unit, unit.body);
    EXPECT_TRUE(any_sample.holds(plane->span));
    EXPECT_EQ(plane->span.greatest, any_sample.greatest);
    EXPECT_FALSE(plane->written_within);
    EXPECT_TRUE(plane->followed);
    Versions found = versions(unit);
    ASSERT_GT(found.count, 0) << dump(unit, unit.body);
    EXPECT_LT(found.bounded.rings, found.otherwise.rings) << dump(unit, unit.body);
    Told spans = told(unit);
    EXPECT_GT(spans.stores, 0) << dump(unit, unit.body);
    EXPECT_EQ(spans.raises, spans.stores) << dump(unit, unit.body);
    EXPECT_TRUE(spans.at_end) << dump(unit, unit.body);
    EXPECT_EQ(unshared_raising_loops(unit), 0) << dump(unit, unit.body);

    Unit bytecode = Lowered(shape.text).batch(Target::Bytecode).value();
    ASSERT_TRUE(prepare(bytecode, Target::Bytecode));
    EXPECT_EQ(told(bytecode).raises, 0) << dump(bytecode, bytecode.body);
    EXPECT_EQ(bytecode.bounded.size(), shape.kept_on_bytecode ? 1 : 0);
    for (const BoundedPlane& bounded : bytecode.bounded) {
      EXPECT_EQ(bounded.span, (SampleSpan{0, std::numeric_limits<std::int64_t>::max()}));
      EXPECT_TRUE(bounded.written_within);
      EXPECT_FALSE(bounded.followed);
    }
  }
}

TEST(KeptRanges, AStateThatItsStepsDoNotKeepInASpanTakesNone) {
  // A sample doubled, one that a step copies where it writes one site, and one that another
  // state's samples are added to.
  constexpr std::string_view updates[] = {
      "s <- for (i, j) in [12, 10] { 2 * s[i, j] }",
      "s <- s but ((2, 3): 7)",
      "s <- for (i, j) in [12, 10] { mod(s[i, j], 5) + o[i, j] }",
  };
  for (std::string_view update : updates) {
    SCOPED_TRACE(update);
    std::string text = base::format(
        "state s = for (i, j) in [12, 10] {{ i - j }}\nstate o = for (i, j) in [12, 10] {{ i }}\n"
        "every none {{\n{}\n}}\n",
        update);
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target));
      EXPECT_EQ(versions(unit).count, 0) << dump(unit, unit.body);
    }
  }
}

/// Whether an expression reads a single value of a port.
bool reads_value(const Unit& unit, Ex expression, Slot slot) {
  return any_expression(unit.exprs, expression, [&](Ex inner) {
    auto port = unit.exprs.as<ex::Port>(inner);
    return port && port->slot == slot &&
           (port->part == PortPart::Scalar || port->part == PortPart::Comp);
  });
}

TEST(KeptRanges, ALoopReadsTheSpanThatTheStepsKeepASingleValueInWhereTheUnitFindsItThere) {
  struct Case {
    std::string_view state;
    std::string_view update;
    std::string_view read;  ///< What the rod's sites add of it.
    bool kept;
  };
  const Case cases[] = {
      // A clock that `mod` keeps below 60, read as its square.
      {"0", "mod(v + 7, 60)", "v * v", true},
      // A level that `max` and `min` keep within [-20, 20], and that then rises to 20 and stays
      // there, times the site's place.
      {"-300", "max(min(v + 9, 20), -20)", "v * i", true},
      // A product whose Int leaf `mod` keeps below 10, beside a Real that halves.
      {"(k: 3, x: 1.0)", "(k: mod((k of v) + 1, 10), x: (x of v) * 0.5)", "(k of v) * i", true},
      // A count that only grows keeps no span, but the unit tests it all the same where a loop
      // adds it: within 2⁵⁹, its triple and the rod's samples add plainly.
      {"0", "v + 1", "v * 3", true},
  };
  for (auto [state, update, read, kept] : cases) {
    SCOPED_TRACE(update);
    std::string text = base::format(
        "state v = {}\nstate rod = for i in 0..20 {{ i }}\nevery none {{\n  v <- {}\n  rod <- "
        "for i in 0..20 {{ mod(rod[i] + {}, 1009) }}\n}}\n",
        state, update, read);
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      SCOPED_TRACE(target == Target::Wasm ? "wasm" : "bytecode");
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target));
      const stmt::If* versions = nullptr;
      for (const Stmt& statement : unit.body) {
        if (const auto* branch = statement.as<stmt::If>()) versions = branch;
      }
      if (!kept) {
        // The rod's copy proves nothing more than the loop as it was, and goes.
        EXPECT_FALSE(versions) << dump(unit, unit.body);
        EXPECT_TRUE(unit.bounded.empty()) << dump(unit, unit.body);
        continue;
      }
      // The host tests the rod's plane; the unit tests the value itself.
      ASSERT_EQ(unit.bounded.size(), 1) << dump(unit, unit.body);
      ASSERT_TRUE(versions) << dump(unit, unit.body);
      EXPECT_TRUE(reads_value(unit, versions->condition, Slot(0))) << dump(unit, unit.body);
      EXPECT_EQ(checked(unit, versions->then).rings, 0) << dump(unit, unit.body);
      EXPECT_EQ(checked(unit, versions->then).corrections, 0) << dump(unit, unit.body);
      EXPECT_GT(checked(unit, versions->otherwise).rings, 0) << dump(unit, unit.body);
    }
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
