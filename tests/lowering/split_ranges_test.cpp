// A serial loop whose body chooses by a comparison of its variable with a bound runs as loops on
// either side of the bound, each with only the arm that its passes take; on wasm, the sites whose
// loops then start or end with the site run in blocks, the passes that a block's sites share side
// by side in one loop, and the whole blocks and the sites past them are shared out over threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/format.h"
#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/jam_sites.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/shared_loops.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"

namespace sorvel::kernel::lower {
namespace {

/// Whether an expression, or one inside it, is of the form `Node`.
template <class Node>
bool holds_expression(const Unit& unit, const Stmt& loop, auto&& test) {
  return any_statement(loop, [&](const Stmt& statement) {
    for (Ex expression : expressions(statement)) {
      if (any_expression(unit.exprs, expression, [&](Ex inner) {
            auto node = unit.exprs.as<Node>(inner);
            return node && test(*node, inner);
          })) {
        return true;
      }
    }
    return false;
  });
}

struct Arms {
  std::size_t loops = 0;     ///< The serial loops that take a square root, one for each arm's copy.
  std::size_t choosing = 0;  ///< Those of them that choose between two Reals.
  std::size_t whole = 0;     ///< Those of them that run from and to constants, as written.
};

/// The loops inside the step's site loops that take a root, how many of them still choose
/// between Reals by a select, and how many run over the whole range.
Arms arms(const Unit& unit, const Block& block, std::size_t depth = 0) {
  Arms found;
  for (const Stmt& statement : block) {
    bool loop = statement.as<stmt::For>() != nullptr;
    bool roots = loop && depth > 0 &&
                 holds_expression<ex::Call>(unit, statement,
                                            [](auto call, Ex) { return call.fun == Fun::Sqrt; });
    bool innermost = roots && !holds<stmt::For>(*blocks(statement).front());
    if (innermost) {
      ++found.loops;
      found.choosing += holds_expression<ex::Sel>(
          unit, statement, [&](auto, Ex choice) { return unit.ty_of(choice) == Ty::Real; });
      const auto& serial = *statement.as<stmt::For>();
      found.whole += unit.exprs.as<ex::I>(serial.lower) && unit.exprs.as<ex::I>(serial.upper);
      continue;
    }
    for (const Block* inner : blocks(statement)) {
      Arms within = arms(unit, *inner, depth + (loop ? 1 : 0));
      found.loops += within.loops;
      found.choosing += within.choosing;
      found.whole += within.whole;
    }
  }
  return found;
}

/// A document of bodies in the plane and a rod, with `form` as its update.
std::string pairs(std::string_view form, int sites = 100) {
  return base::format(R"(n = {}
state p = for i in 0..n {{ vec(sin(1.1 * i), cos(2.3 * i)) }}
state v = for i in 0..n {{ vec(0.0, 0.0) }}
state u = for i in 0..n {{ sin(0.7 * i) }}
push(i, j) = {{
  d := p[i] - p[j]
  r2 := dot(d, d) + 0.001
  d / (r2 * sqrt(r2))
}}
every none {{
  {}
}}
)",
                      sites, form);
}

TEST(SplitRanges, ALoopIsSplitAtTheSiteWhereThePassesOnEitherSideOfItTakeOtherArms) {
  struct Case {
    std::string_view form;
    std::size_t arms;  ///< The loops of arms that take a root, in each copy of the site loop.
    /// The targets where the loop stays whole, with one trip count at every site: all, where only
    /// the site's own pass takes another arm, and wasm, which runs neighbouring sites side by side,
    /// where a piece does all of the loop's costly work and a checked Int operation of the site
    /// keeps it from taking the sites in blocks.
    std::vector<Target> whole;
  };
  // Each costly arm divides and takes a root, so a select of two arms computes both.
  const Case cases[] = {
      // The push of the bodies before and the reaction of those after, of vectors.
      {R"(v <- for i in 0..n { v[i] + 0.01 * (reduce a := vec(0.0, 0.0) for j in 0..n {
    if j < i then a + push(i, j) else if j > i then a - push(j, i) else a
  }) })",
       2,
       {}},
      // A triangle, by `j <= i`, as a fold that keeps its accumulator past the site.
      {R"(u <- for i in 0..n { reduce a := 0.0 for j in 0..n {
    if j <= i then a + u[j] / sqrt(1.0 + i - j) else a
  } })",
       1,
       {}},
      // The same, with the distance an Int difference, which may overflow.
      {R"(u <- for i in 0..n { reduce a := 0.0 for j in 0..n {
    if j <= i then a + u[j] / sqrt(1.0 * (i - j) + 1.0) else a
  } })",
       1,
       {Target::Wasm}},
      // The others, by `i != j` written with the site on the left, in 1-D, the arm of the site
      // itself written as a constant.
      {R"(u <- for i in 0..n { reduce a := 0.0 for j in 0..n {
    if i != j then a + (u[j] - u[i]) / sqrt(0.01 + (u[j] - u[i]) * (u[j] - u[i])) else a
  } })",
       1,
       {Target::Bytecode, Target::Wasm, Target::C}},
  };
  for (const auto& [form, expected, whole] : cases) {
    SCOPED_TRACE(form);
    Lowered document(pairs(form));
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      SCOPED_TRACE(spec::target_name(target));
      Result<Unit> unit = document.batch(target);
      ASSERT_TRUE(unit) << unit.error();
      ASSERT_TRUE(prepare(*unit, target));
      Arms found = arms(*unit, unit->body);
      // The step may hold more than one copy of its site loop, as one with checks and one without.
      ASSERT_GT(found.loops, 0u) << dump(*unit, unit->body);
      EXPECT_EQ(found.loops % expected, 0u) << dump(*unit, unit->body);
      bool kept_whole = std::ranges::find(whole, target) != whole.end();
      EXPECT_EQ(found.whole, kept_whole ? found.loops : 0u) << dump(*unit, unit->body);
      if (!kept_whole) {
        EXPECT_EQ(found.choosing, 0u) << dump(*unit, unit->body);
      }
    }
  }
}

/// The most statements that take a square root in the body of one innermost loop: one for each
/// site that the loop runs side by side.
std::size_t most_roots_side_by_side(const Unit& unit, const Block& block) {
  std::size_t most = 0;
  for (const Stmt& statement : block) {
    const auto* loop = statement.as<stmt::For>();
    if (loop && !holds<stmt::For>(loop->body)) {
      auto roots = std::ranges::count_if(loop->body, [&](const Stmt& inner) {
        return std::ranges::any_of(expressions(inner), [&](Ex expression) {
          return any_expression(unit.exprs, expression, [&](Ex each) {
            auto call = unit.exprs.as<ex::Call>(each);
            return call && call->fun == Fun::Sqrt;
          });
        });
      });
      most = std::max(most, static_cast<std::size_t>(roots));
      continue;
    }
    for (const Block* inner : blocks(statement)) {
      most = std::max(most, most_roots_side_by_side(unit, *inner));
    }
  }
  return most;
}

/// The loops over blocks of sites, and of those the ones whose body still chooses between
/// running its sites side by side and one by one, or whose sites' loops still take the least or
/// the greatest of their bounds: each site of a whole block lies within the site loop, which the
/// ranges of the count of blocks show, so the bounds of its loops need no clamp, and a back end
/// sees no branch whose ending it may merge with the block's.
struct Blocks {
  std::size_t loops = 0;
  std::size_t unsettled = 0;
};

Blocks blocks_of_sites(const Unit& unit, const Block& body) {
  auto chooses = [&](Ex bound) {
    return any_expression(unit.exprs, bound,
                          [&](Ex inner) { return unit.exprs.as<ex::Sel>(inner).has_value(); });
  };
  auto unsettled = [&](const Stmt& inner) {
    if (const auto* branch = inner.as<stmt::If>()) return !branch->otherwise.empty();
    const auto* site_loop = inner.as<stmt::For>();
    return site_loop && (chooses(site_loop->lower) || chooses(site_loop->upper));
  };
  Blocks found;
  for_each_statement(body, [&](const Stmt& statement) {
    const auto* loop = statement.as<stmt::For>();
    if (!loop || unit.reg(loop->variable).name != "block") return;
    ++found.loops;
    found.unsettled += any_statement(loop->body, unsettled);
  });
  return found;
}

/// How many loops over blocks of sites, and loops over the sites past them, a run would not share
/// out over threads. A row's sites past its whole blocks raise the flag of the checks that the
/// row lets go beside the blocks, and both run again where it is raised; such a unit was once
/// shared out nowhere, and ran on one thread on every core.
std::size_t unshared_blocks(const Unit& unit, const Block& block,
                            const std::unordered_set<const stmt::For*>& shared) {
  std::size_t unshared = 0;
  for (std::size_t at = 0; at < block.size(); ++at) {
    const auto* loop = block[at].as<stmt::For>();
    if (loop && unit.reg(loop->variable).name == "block") {
      const auto* past = at + 1 < block.size() ? block[at + 1].as<stmt::For>() : nullptr;
      unshared += !shared.contains(loop) + (!past || !shared.contains(past));
      continue;
    }
    for (const Block* inner : blocks(block[at])) unshared += unshared_blocks(unit, *inner, shared);
  }
  return unshared;
}

std::size_t unshared_blocks(const Unit& unit) {
  std::unordered_set<const stmt::For*> shared;
  for (const LoopPlace& place : shared_loops(unit).statements) {
    shared.insert(&shared_loop(unit.body, place));
  }
  return unshared_blocks(unit, unit.body, shared);
}

TEST(JamSites, TheLoopsOfSitesThatStartOrEndWithTheSiteRunSideBySideInBlocks) {
  struct Case {
    std::string_view form;
    bool in_blocks;
  };
  // Each arm takes one root.
  const Case cases[] = {
      // The push of the bodies before and the reaction of those after, of vectors: the first loop
      // starts and the second ends at a bound that every site shares.
      {R"(v <- for i in 0..n { v[i] + 0.01 * (reduce a := vec(0.0, 0.0) for j in 0..n {
    if j < i then a + push(i, j) else if j > i then a - push(j, i) else a
  }) })",
       true},
      // A triangle, by `j <= i`: one loop from 0.
      {"u <- for i in 0..n { reduce a := 0.0 for j in 0..n { if j <= i then a + u[j] / sqrt(1.0 + "
       "i - j) else a } }",
       true},
      // A sum by `i < j` of a comprehension: one loop to the end.
      {"u <- for i in 0..n { sum(for j in 0..n { if i < j then (u[j] - u[i]) / sqrt(1.0 + u[j] * "
       "u[j]) else 0.0 }) }",
       true},
      // A checked Int difference of the site, which may fail at a site of its own.
      {"u <- for i in 0..n { reduce a := 0.0 for j in 0..n { if j <= i then a + u[j] / sqrt(1.0 * "
       "(i - j) + 1.0) else a } }",
       false},
  };
  // Sites that fill their blocks and a last block that is short; at f32 a block holds twice the
  // sites, as a register holds twice the lanes.
  for (int sites : {96, 103}) {
    for (const auto& [form, in_blocks] : cases) {
      for (Width width : {Width::F64, Width::F32}) {
        std::int64_t block = jammed_sites(width);
        SCOPED_TRACE(base::format("{} sites at {}: {}", sites, block, form));
        Lowered document(pairs(form, sites), width);
        Result<Unit> unit = document.batch(Target::Wasm);
        ASSERT_TRUE(unit) << unit.error();
        ASSERT_TRUE(prepare(*unit, Target::Wasm));
        EXPECT_EQ(most_roots_side_by_side(*unit, unit->body),
                  in_blocks ? static_cast<std::size_t>(block) : 1u)
            << dump(*unit, unit->body);
        Blocks found = blocks_of_sites(*unit, unit->body);
        EXPECT_EQ(found.loops > 0, in_blocks);
        EXPECT_EQ(found.unsettled, 0u) << dump(*unit, unit->body);
        EXPECT_EQ(unshared_blocks(*unit), 0u) << dump(*unit, unit->body);
      }
    }
  }
}

/// The rows of a step, its innermost loops that store, and how many of them still choose.
struct Rows {
  std::size_t rows = 0;
  std::size_t choosing = 0;  ///< By a select of two Reals.
};

Rows rows(const Unit& unit) {
  Rows found;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* loop = statement.as<stmt::For>();
    if (!loop || holds<stmt::For>(loop->body) || !holds<stmt::Store>(statement)) return;
    ++found.rows;
    found.choosing += holds_expression<ex::Sel>(
        unit, statement, [&](auto, Ex choice) { return unit.ty_of(choice) == Ty::Real; });
  });
  return found;
}

TEST(SplitRanges, ARowOfSitesIsSplitWhereATestOfItsCoordinateByConstantsChanges) {
  struct Case {
    std::string_view field;
    std::string_view test;
    std::size_t pieces;    ///< The pieces of each row.
    std::size_t choosing;  ///< Of them, those that still choose: by a test of an outer axis.
  };
  const Case cases[] = {
      {"(i, j) in [n, n]", "abs(i - 20) < 5 and abs(j - 30) < 5", 3, 1},
      {"(i, j) in [n, n]", "5 > abs(j - 30)", 3, 0},
      {"(i, j) in [n, n]", "abs(j - 30) >= 5", 3, 0},
      {"(i, j) in [n, n]", "i >= 3 and i < 9 and j > 10 and j <= 40", 3, 1},
      {"(i, j) in [n, n]", "j == 17", 3, 0},
      {"(i, j, k) in [8, 9, n]", "abs(i - 4) <= 2 and abs(j - 4) <= 2 and abs(k - 30) <= 2", 3, 1},
      // No test of the column at all, one that is no comparison of it with a bound, and one with
      // a bound that moves from row to row.
      {"(i, j) in [n, n]", "abs(i - 20) < 5", 1, 1},
      {"(i, j) in [n, n]", "(j - 30) * (j - 30) < 25", 1, 1},
      {"(i, j) in [n, n]", "j <= i", 1, 1},
      // A rod's row is the loop that is shared out over threads, whole.
      {"i in 0..n", "abs(i - 20) < 5", 1, 1},
  };
  for (const auto& [field, test, pieces, choosing] : cases) {
    SCOPED_TRACE(test);
    std::string source = base::format(R"(n = 60
state u = for {} {{ 0.0 }}
every none {{ u <- for {} {{ 0.5 * u[{}] + (if {} then 1.0 else 0.0) }} }}
)",
                                      field, field,
                                      field.starts_with("(i, j, k)") ? "i, j, k"
                                      : field.starts_with("(")       ? "i, j"
                                                                     : "i",
                                      test);
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      SCOPED_TRACE(spec::target_name(target));
      Result<Unit> unit = Lowered(source).batch(target);
      ASSERT_TRUE(unit) << unit.error();
      Rows before;
      Rows after;
      ASSERT_TRUE(prepare(*unit, target, [&](std::string_view pass, const Unit& seen) {
        if (pass == "split_rows") before = rows(seen);
        if (pass == "split_rows_at_bounds") after = rows(seen);
      }));
      ASSERT_GT(before.rows, 0u);
      EXPECT_EQ(before.choosing, before.rows) << dump(*unit, unit->body);
      EXPECT_EQ(after.rows, pieces * before.rows) << dump(*unit, unit->body);
      EXPECT_EQ(after.choosing, choosing * before.rows) << dump(*unit, unit->body);
    }
  }
}

/// The loops of a unit whose ends are constants, or registers that one `Let` sets to a constant,
/// that leave them with no pass.
std::size_t empty_loops(const Unit& unit) {
  std::unordered_map<Reg, int> writes;
  std::unordered_map<Reg, std::int64_t> constants;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    for (Reg reg : written(statement)) ++writes[reg];
    const auto* let = statement.as<stmt::Let>();
    if (auto value = let ? unit.exprs.as<ex::I>(let->value) : std::nullopt) {
      constants.emplace(let->reg, value->value);
    }
  });
  auto known = [&](Ex end) -> std::optional<std::int64_t> {
    if (auto value = unit.exprs.as<ex::I>(end)) return value->value;
    auto read = unit.exprs.as<ex::R>(end);
    if (!read || writes[read->reg] != 1 || !constants.contains(read->reg)) return std::nullopt;
    return constants.at(read->reg);
  };
  std::size_t count = 0;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* loop = statement.as<stmt::For>();
    if (!loop) return;
    std::optional<std::int64_t> lower = known(loop->lower);
    std::optional<std::int64_t> upper = known(loop->upper);
    count += lower && upper && *lower >= *upper;
  });
  return count;
}

TEST(SplitRanges, NoPieceIsLeftThatConstantEndsKeepEmpty) {
  // The rows at an outer rim, and the heads and tails of rows, are of constant ends; split again
  // at the rims of the inner axis they held pieces of no pass, which the module compiled and then
  // took out, loop by loop.
  struct Case {
    std::string_view name;
    std::string_view source;
  };
  const Case cases[] = {
      {"a cube wrapped by functions", R"(n = 12
down(i) = if i == 0 then n - 1 else i - 1
up(i) = if i == n - 1 then 0 else i + 1
state u = for (i, j, k) in [n, n, n] { 0.01 * mod(i * 7 + j * 13 + k * 5, 11) }
every none {
  u <- for (i, j, k) in [n, n, n] {
    u[i, j, k] + 0.1 * (u[down(i), j, k] + u[up(i), j, k] + u[i, down(j), k] + u[i, up(j), k]
      + u[i, j, down(k)] + u[i, j, up(k)] - 6.0 * u[i, j, k])
  }
}
)"},
      {"a plate wrapped inline, with a source at a column", R"(n = 20
state u = for (i, j) in [n, n] { 0.01 * mod(i * 7 + j * 13, 11) }
every none {
  u <- for (i, j) in [n, n] {
    west := u[i, if j == 0 then n - 1 else j - 1]
    east := u[i, if j == n - 1 then 0 else j + 1]
    north := u[if i == 0 then n - 1 else i - 1, j]
    south := u[if i == n - 1 then 0 else i + 1, j]
    u[i, j] + 0.2 * (north + south + west + east - 4.0 * u[i, j]) + (if j == 7 then 1.0 else 0.0)
  }
}
)"},
      {"a plate held at its rim by a function", R"(n = 20
lap(f, i, j) = if i == 0 or j == 0 or i == n - 1 or j == n - 1 then 0.0
  else f[i - 1, j] + f[i + 1, j] + f[i, j - 1] + f[i, j + 1] - 4.0 * f[i, j]
state u = for (i, j) in [n, n] { 0.01 * mod(i * 7 + j * 13, 11) }
every none { u <- for (i, j) in [n, n] { u[i, j] + 0.2 * lap(u, i, j) } }
)"},
  };
  for (const auto& [name, source] : cases) {
    SCOPED_TRACE(name);
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      SCOPED_TRACE(spec::target_name(target));
      Result<Unit> unit = Lowered(source).batch(target);
      ASSERT_TRUE(unit) << unit.error();
      ASSERT_TRUE(prepare(*unit, target));
      EXPECT_EQ(empty_loops(*unit), 0u) << dump(*unit, unit->body);
    }
  }
}

/// The innermost loops of a unit that load from a plane, at any depth.
void loading_loops(const Unit& unit, const Block& block, std::vector<const stmt::For*>& into) {
  for (const Stmt& statement : block) {
    const auto* loop = statement.as<stmt::For>();
    bool loads = holds_expression<ex::Load>(unit, statement, [](auto, Ex) { return true; });
    if (loop && loads && !holds<stmt::For>(loop->body)) {
      into.push_back(loop);
      continue;
    }
    for (const Block* inner : blocks(statement)) loading_loops(unit, *inner, into);
  }
}

TEST(SplitRanges, ACountOverABoxOfPairsWalksOnlyThePairsItsGuardLetsThrough) {
  // Each counts pairs of points closer than a distance, or triples, under a comparison of the
  // box's own coordinates; the inner loop of the pairs starts or ends at the outer coordinate.
  struct Case {
    std::string_view form;
    /// Whether wasm cuts it too. A box of three axes, whose last is unrolled, adds the terms of
    /// each pass of its second axis in a loop apart, which the cut would leave checked.
    bool cut_on_wasm;
  };
  const Case cases[] = {
      {"c <- sum(for (i, j) in [n, n] { if i < j and abs(x[i] - x[j]) < 0.1 then 1 else 0 })",
       true},
      {"c <- sum(for (i, j) in [n, n] { if j < i and x[i] - x[j] > 1.0 then 1 else 0 })", true},
      {"c <- sum(for (i, j) in [n, n] { if j > i + 1 and near(i, j) then 1 else 0 })", true},
      {"c <- sum(for (i, j, k) in [40, 40, 40] { if i < j and j <= k and near(i, k) then 1 else "
       "0 })",
       false},
      {"b <- for k in 0..4 { sum(for (i, j) in [n, n] { if i < j and abs(x[i] - x[j]) < 0.5 * k "
       "then 1 else 0 }) }",
       true},
  };
  for (const auto& [form, cut_on_wasm] : cases) {
    SCOPED_TRACE(form);
    Lowered document(base::format(R"(n = 400
state x = for i in 0..n {{ 10.0 * sin(0.7 * i) }}
state c = 0
state b = for k in 0..4 {{ 0 }}
near(i, j) = abs(x[i] - x[j]) < 0.1
every none {{
  {}
}}
)",
                                  form));
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      SCOPED_TRACE(spec::target_name(target));
      Result<Unit> unit = document.batch(target);
      ASSERT_TRUE(unit) << unit.error();
      ASSERT_TRUE(prepare(*unit, target));
      bool cut = target != Target::Wasm || cut_on_wasm;
      std::vector<const stmt::For*> loops;
      loading_loops(*unit, unit->body, loops);
      ASSERT_FALSE(loops.empty()) << dump(*unit, unit->body);
      for (const stmt::For* loop : loops) {
        bool whole = unit->exprs.as<ex::I>(loop->lower) && unit->exprs.as<ex::I>(loop->upper);
        EXPECT_NE(whole, cut) << dump(*unit, unit->body);
        // The count's additions keep its bound over the cut range, and no tile of its terms is
        // made.
        EXPECT_FALSE(holds<stmt::Ring>(loop->body)) << dump(*unit, unit->body);
        EXPECT_TRUE(std::ranges::any_of(loop->body, [&](const Stmt& statement) {
          return plainly_added_to(*unit, statement).has_value();
        })) << dump(*unit, unit->body);
      }
      EXPECT_NE(holds<stmt::Alloc>(unit->body), cut) << dump(*unit, unit->body);
    }
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
