// A reduction over a few sites known before the run or over fields walked in lockstep, a fold
// whose accumulator an arm keeps, and an index whose range is known, as the passes leave them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <unordered_map>

#include "sorvel/kernel/c/emit.h"
#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/shared_loops.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"
#include "tests/lowering/optimised.h"

namespace sorvel::kernel::lower {
namespace {

using testing::HasSubstr;
using testing::Not;

/// The loops, at any depth, that a block holds.
int loops_in(const Block& block) {
  int loops = 0;
  for_each_statement(block, [&](const Stmt& statement) {
    if (statement.as<stmt::For>() || statement.as<stmt::MapFor>() || statement.as<stmt::MapBox>() ||
        statement.as<stmt::MapReduce>() || statement.as<stmt::MapArg>()) {
      ++loops;
    }
  });
  return loops;
}

/// Whether a scratch plane is made within a loop, at any depth.
bool allocates_in_loops(const Block& block, bool in_loop = false) {
  for (const Stmt& statement : block) {
    if (in_loop && statement.as<stmt::Alloc>()) return true;
    bool loop = in_loop || statement.as<stmt::For>() || is_map_form(statement);
    for (const Block* inner : blocks(statement)) {
      if (allocates_in_loops(*inner, loop)) return true;
    }
  }
  return false;
}

/// That the update of `text` makes no scratch plane on the back ends that fuse loops, and that its
/// C takes nothing from the arena; or, where it has `weights` that a table holds, that it makes
/// them before its loops and none within.
void expect_no_scratch(const std::string& text, bool weights = false) {
  for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
    Unit unit = Lowered(text).batch(target).value();
    ASSERT_TRUE(prepare(unit, target));
    EXPECT_EQ(holds<stmt::Alloc>(unit.body), weights) << spec::target_name(target) << "\n"
                                                      << dump(unit, unit.body);
    EXPECT_FALSE(allocates_in_loops(unit.body)) << spec::target_name(target) << "\n"
                                                << dump(unit, unit.body);
  }
  if (weights) return;
  EXPECT_THAT(c::emit_step(Lowered(text).batch(Target::C).value()).value(),
              Not(HasSubstr("_take(&")));
}

TEST(Windows, AReductionOfAFewSitesTakesThemInRegisters) {
  struct Case {
    std::string_view update;
    bool written_out;  ///< After the fusion, the site loop is the only loop, and nothing is made.
  };
  const Case cases[] = {
      {"cells <- for (i, j) in [n, n] { sum(for (a, b) in [3, 3] { cells[mod(i + a - 1, n), "
       "mod(j + b - 1, n)] }) }",
       true},
      {"rod <- for i in 0..n { sum(for a in 0..5 { rod[clamp(i + a - 2, [0, n - 1])] }) * 0.2 }",
       true},
      {"field <- for (i, j) in [n, n] { max(for a in 0..3 { near(field, i, j + a - 1) }) + "
       "argmin(for a in 0..4 { field[i, mod(j + a, n)] }) }",
       true},
      {"cells <- for (i, j) in [n, n] { sum(for (a, b) in [5, 5] { cells[mod(i + a - 2, n), "
       "mod(j + b - 2, n)] }) }",
       true},
      // Too many sites to write out: the window stays a loop of its own.
      {"rod <- for i in 0..n { sum(for a in 0..65 { rod[mod(i + a, n)] }) }", false},
  };
  for (auto [update, written_out] : cases) {
    SCOPED_TRACE(update);
    std::string text = base::format(R"(n = 8
state cells = for (i, j) in [n, n] {{ mod(i + 2 * j, 3) }}
state rod = for i in 0..n {{ 1.0 * i }}
state field = for (i, j) in [n, n] {{ 1.0 * mod(i * j, 5) }}
near(f, i, j) = f[i, clamp(j, [0, n - 1])]
every none {{ {} }}
)",
                                    update);
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      Lowered lowered(text);
      Unit unit = lowered.batch(target).value();
      ASSERT_TRUE(prepare(unit, target, [&](std::string_view pass, const Unit& seen) {
        if (pass != "fuse_sites") return;
        EXPECT_EQ(loops_in(seen.body) == 1, written_out) << dump(seen, seen.body);
        if (written_out) {
          EXPECT_FALSE(holds<stmt::Alloc>(seen.body)) << dump(seen, seen.body);
        }
      }));
    }
    if (written_out) {
      EXPECT_THAT(c::emit_step(Lowered(text).batch(Target::C).value()).value(),
                  Not(HasSubstr("_take(&")));
    }
  }
}

TEST(Windows, AReductionOfManySitesAccumulatesWithNoScratch) {
  struct Case {
    std::string_view update;
    bool weights = false;  ///< Its weights call the library, and a table made once holds them.
  };
  const Case cases[] = {
      {"field <- for (i, j) in [n, n] { sum(for (a, b) in [9, 9] { field[mod(i + a - 4, n), "
       "mod(j + b - 4, n)] }) / 81.0 }"},
      {"solid <- for (i, j, k) in [n, n, n] { sum(for (a, b, c) in [5, 5, 5] { solid[mod(i + a - "
       "2, n), mod(j + b - 2, n), clamp(k + c - 2, [0, n - 1])] }) }"},
      {"field <- for (i, j) in [n, n] { sum(for (a, b) in [11, 11] { weight(a - 5, b - 5) * "
       "field[mod(i + a - 5, n), mod(j + b - 5, n)] }) }",
       true},
      // An Int sum, which can fail, over reads that can fail before it: they are made first.
      {"cells <- for (i, j) in [n, n] { sum(for (a, b) in [9, 9] { if cells[mod(i + a - 4, n), "
       "mod(j + b - 4, n)] > 1 then 1 else 0 }) }"},
  };
  for (auto [update, weights] : cases) {
    SCOPED_TRACE(update);
    std::string text = base::format(R"(n = 7
state field = for (i, j) in [n, n] {{ 1.0 * mod(i * j, 5) }}
state cells = for (i, j) in [n, n] {{ mod(i + 2 * j, 3) }}
state solid = for (i, j, k) in [n, n, n] {{ 0.5 * mod(i + j * k, 3) }}
weight(a, b) = exp(-0.125 * (a * a + b * b))
every none {{ {} }}
)",
                                    update);
    expect_no_scratch(text, weights);
  }
}

TEST(Windows, AWindowThatSeveralReductionsReadIsWalkedOnceWithNoScratch) {
  const std::string_view updates[] = {
      "field <- for (i, j) in [n, n] { 0.5 * (max(for (a, b) in [9, 9] { field[clamp(i + a - 4, "
      "[0, n - 1]), clamp(j + b - 4, [0, n - 1])] }) + min(for (a, b) in [9, 9] { "
      "field[clamp(i + a - 4, [0, n - 1]), clamp(j + b - 4, [0, n - 1])] })) }",
      // A mean and a variance, the second a sum of a map of the window that the first reads.
      "field <- for (i, j) in [n, n] { w := for (a, b) in [7, 7] { field[mod(i + a - 3, n), "
      "mod(j + b - 3, n)] }\n m := sum(w) / 49.0\n sum(w * w) / 49.0 - m * m }",
      // A sum, a count by `sign`, a mean and the first site of the greatest of a masked ring.
      "rod <- for i in 0..n { w := for a in 0..15 { if rod[mod(i + a - 7, n)] > 0.5 then "
      "rod[mod(i + a - 7, n)] else 0.0 }\n sum(w) / max(sum(sign(w)), 1.0) + mean(w) + 1.0 * "
      "argmax(w) }",
      // An Int sum, which can fail, beside its greatest and least, over reads that can fail.
      "solid <- for (i, j, k) in [n, n, n] { w := for (a, b, c) in [3, 3, 3] { cells[mod(i + a - "
      "1, n), mod(j + b - 1, n)] * mod(k + c, 3) }\n 1.0 * (sum(w) - max(w) - min(w)) }",
  };
  for (std::string_view update : updates) {
    SCOPED_TRACE(update);
    std::string text = base::format(R"(n = 7
state field = for (i, j) in [n, n] {{ 1.0 * mod(i * j, 5) }}
state cells = for (i, j) in [n, n] {{ mod(i + 2 * j, 3) }}
state rod = for i in 0..n {{ 1.0 * i }}
state solid = for (i, j, k) in [n, n, n] {{ 0.5 * mod(i + j * k, 3) }}
every none {{ {} }}
)",
                                    update);
    expect_no_scratch(text);
  }
}

/// The middle of the first row that walks a window in a loop of its own, or none.
const Block* window_middle(const Unit& unit) {
  const Block* middle = nullptr;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* loop = statement.as<stmt::For>();
    auto lower = loop ? unit.exprs.as<ex::R>(loop->lower) : std::nullopt;
    bool holds_a_window = loop && holds<stmt::For>(loop->body);
    if (lower && unit.reg(lower->reg).name == "row_middle" && holds_a_window && !middle) {
      middle = &loop->body;
    }
  });
  return middle;
}

TEST(Windows, TheMiddleOfARowReadsAWindowOfManySitesAtPlainOffsets) {
  struct Case {
    std::string_view update;
    bool clamps;  ///< The reads are held at the rim by a clamp, which the middle leaves out.
  };
  const Case cases[] = {
      {"field <- for (i, j) in [n, n] { sum(for (a, b) in [11, 11] { field[mod(i + a - 5, n), "
       "mod(j + b - 5, n)] }) }",
       false},
      {"field <- for (i, j) in [n, n] { sum(for (a, b) in [9, 9] { exp(-(1.0 * (a - 4) * (a - 4) "
       "+ (b - 4) * (b - 4)) / 8.0) * field[mod(i + a - 4, n), mod(j + b - 4, n)] }) }",
       false},
      {"field <- for (i, j) in [n, n] { max(for (a, b) in [9, 9] { field[mod(i + a - 4, n), "
       "mod(j + b - 4, n)] }) }",
       false},
      {"field <- for (i, j) in [n, n] { sum(for (a, b) in [9, 9] { field[clamp(i + a - 4, [0, n - "
       "1]), clamp(j + b - 4, [0, n - 1])] }) }",
       true},
      {"solid <- for (i, j, k) in [n, n, n] { sum(for (a, b, c) in [3, 7, 7] { solid[mod(i + a - "
       "1, n), mod(j + b - 3, n), mod(k + c - 3, n)] }) }",
       false},
      // An Int sum of weights that a function of the offsets works out.
      {"cells <- for (i, j) in [n, n] { sum(for (a, b) in [9, 9] { (5 - abs(a - 4)) * (5 - abs(b "
       "- 4)) * cells[mod(i + a - 4, n), mod(j + b - 4, n)] }) }",
       false},
  };
  for (auto [update, clamps] : cases) {
    SCOPED_TRACE(update);
    std::string text = base::format(R"(n = 16
state field = for (i, j) in [n, n] {{ 1.0 * mod(i * j, 5) }}
state cells = for (i, j) in [n, n] {{ mod(i + 2 * j, 3) }}
state solid = for (i, j, k) in [n, n, n] {{ 0.5 * mod(i + j * k, 3) }}
every none {{ {} }}
)",
                                    update);
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      SCOPED_TRACE(spec::target_name(target));
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target));
      const Block* middle = window_middle(unit);
      ASSERT_TRUE(middle) << dump(unit, unit.body);
      EXPECT_FALSE(holds<stmt::Check>(*middle)) << dump(unit, *middle);
      int remainders = 0;
      int selections = 0;
      for_each_statement(*middle, [&](const Stmt& statement) {
        for (Ex expression : expressions(statement)) {
          any_expression(unit.exprs, expression, [&](Ex inner) {
            auto node = unit.exprs.as<ex::Bin>(inner);
            remainders += node && (node->op == BOp::IRem || node->op == BOp::URem);
            selections += unit.exprs.as<ex::Sel>(inner).has_value();
            return false;
          });
        }
      });
      EXPECT_EQ(remainders, 0) << dump(unit, *middle);
      if (clamps) {
        EXPECT_EQ(selections, 0) << dump(unit, *middle);
      }
    }
  }
}

/// The remainders that the unit's statements compute, in the middle of each row where the unit's
/// rows are split.
int divisions_in(const Unit& unit) {
  const Block* middle = nullptr;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* loop = statement.as<stmt::For>();
    auto lower = loop ? unit.exprs.as<ex::R>(loop->lower) : std::nullopt;
    if (lower && unit.reg(lower->reg).name == "row_middle" && !middle) middle = &loop->body;
  });
  int divisions = 0;
  for_each_statement(middle ? *middle : unit.body, [&](const Stmt& statement) {
    for (Ex expression : expressions(statement)) {
      any_expression(unit.exprs, expression, [&](Ex inner) {
        auto node = unit.exprs.as<ex::Bin>(inner);
        divisions += node && (node->op == BOp::IRem || node->op == BOp::URem);
        return false;
      });
    }
  });
  return divisions;
}

TEST(Ranges, AStencilOnATorusDividesNowhere) {
  struct Case {
    std::string_view update;
    int divisions;
  };
  const Case cases[] = {
      {"rod <- for i in 0..n { rod[mod(i - 1, n)] + rod[mod(i + 1, n)] - 2.0 * rod[i] }", 0},
      {"rod <- for i in 0..n { left(rod, i) + rod[clamp(i, [0, n - 1])] }", 0},
      {"cells <- for (i, j) in [n, n] { sum(for (a, b) in [3, 3] { cells[mod(i + a - 1, n), "
       "mod(j + b - 1, n)] }) }",
       0},
      // Two turns away, the remainder is not a wrap of one turn.
      {"rod <- for i in 0..n { rod[mod(i + 2 * n, n)] }", 1},
  };
  for (auto [update, divisions] : cases) {
    SCOPED_TRACE(update);
    // Not a power of two, whose remainder is a mask.
    std::string text = base::format(R"(n = 7
state cells = for (i, j) in [n, n] {{ mod(i + 2 * j, 3) }}
state rod = for i in 0..n {{ 1.0 * i }}
left(f, i) = f[mod(i - 1, n)]
every none {{ {} }}
)",
                                    update);
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C, Target::Wgsl}) {
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target));
      EXPECT_EQ(divisions_in(unit), divisions) << dump(unit, unit.body);
    }
  }
}

/// Whether the next value of a fold's accumulator, through the registers that hold it, is a
/// choice between that accumulator and another value.
bool chooses_an_accumulator(const Unit& unit) {
  auto is_accumulator = [&](Reg reg) { return unit.reg(reg).name.starts_with("acc"); };
  std::unordered_map<Reg, Ex> lets;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* let = statement.as<stmt::Let>();
    if (let && !is_accumulator(let->reg)) lets.emplace(let->reg, let->value);
  });
  auto held = [&](Ex value) {
    for (auto read = unit.exprs.as<ex::R>(value); read && lets.contains(read->reg);
         read = unit.exprs.as<ex::R>(value)) {
      value = lets.at(read->reg);
    }
    return value;
  };
  bool chooses = false;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* next = statement.as<stmt::Assign>();
    if (!next || !is_accumulator(next->reg)) return;
    auto is_kept = [&](Ex arm) {
      auto read = unit.exprs.as<ex::R>(held(arm));
      return read && read->reg == next->reg;
    };
    auto choice = unit.exprs.as<ex::Sel>(held(next->value));
    chooses |= choice && (is_kept(choice->then) || is_kept(choice->otherwise));
  });
  return chooses;
}

TEST(Folds, AnAccumulatorThatAnArmKeepsChangesByOneSumAtEveryStep) {
  struct Case {
    std::string_view update;
    bool chosen;
  };
  const Case cases[] = {
      {"v <- for i in 0..n { v[i] + reduce a := vec(0.0, 0.0) for j in 0..n { if j != i then a + "
       "(p[j] - p[i]) / dot(p[j] - p[i], p[j] - p[i]) else a } }",
       false},
      {"u <- for i in 0..n { reduce a := u[i] for j in 0..n { if u[j] > a then a else a - 0.5 * "
       "u[j] } }",
       false},
      {"u <- for i in 0..n { near(i) }", false},
      // A product has no term that leaves every value as it is.
      {"u <- for i in 0..n { reduce a := 1.0 for j in 0..n { if j < i then a * u[j] else a } }",
       true},
  };
  for (auto [update, chosen] : cases) {
    SCOPED_TRACE(update);
    std::string text = base::format(R"(n = 8
state p = for i in 0..n {{ vec(1.0 * i, 0.5 * i * i) }}
state v = for i in 0..n {{ vec(0.0, 0.0) }}
state u = for i in 0..n {{ 0.25 * i }}
near(i) = reduce a := 0.0 for j in 0..n {{ if abs(u[j] - u[i]) < 1.0 then a + u[j] else a }}
every none {{ {} }}
)",
                                    update);
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      Unit unit = Lowered(text).batch(target).value();
      EXPECT_EQ(chooses_an_accumulator(unit), chosen) << dump(unit, unit.body);
      ASSERT_TRUE(prepare(unit, target));
      EXPECT_EQ(chooses_an_accumulator(unit), chosen) << dump(unit, unit.body);
    }
  }
}

TEST(Folds, AReduceOfAFewStepsInAnArmIsWrittenOutAsTheSiteLoopsOwnStatements) {
  struct Case {
    std::string_view update;
    bool written_out;  ///< After unrolling, the site loop is the only loop.
  };
  const Case cases[] = {
      {"u <- for i in 0..n { if i < 2 or i >= n - 2 then u[i] else reduce s := 0.0 for k in "
       "0..5 { s + 0.2 * u[i + k - 2] } }",
       true},
      {"u <- for i in 0..n { if i == 0 then u[i] else reduce s := 0.0 for w in [1.0, 2.0, 1.0] { "
       "2.0 * s "
       "+ w * u[i] } }",
       true},
      {"u <- for i in 0..n { if u[i] < 0.0 then 0.0 else reduce p := 0.0 for c in [1.0, -3.0, 0.0, "
       "2.0] { p * "
       "u[i] + c } }",
       true},
      // Too many steps to write out, and a body that holds a loop of its own: each stays a loop,
      // taken only where its arm is.
      {"u <- for i in 0..n { if i == 0 then u[i] else reduce s := 0.0 for k in 0..65 { s + "
       "u[mod(i + k, n)] } }",
       false},
      {"u <- for i in 0..n { if i == 0 then u[i] else reduce s := 0.0 for k in 0..3 { s + "
       "sum(u) * u[mod(i + k, n)] } }",
       false},
  };
  for (auto [update, written_out] : cases) {
    SCOPED_TRACE(update);
    std::string text = base::format(R"(n = 8
state u = for i in 0..n {{ 0.25 * i }}
every none {{ {} }}
)",
                                    update);
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target, [&](std::string_view pass, const Unit& seen) {
        if (pass != "unroll_loops") return;
        EXPECT_EQ(loops_in(seen.body) == 1, written_out) << dump(seen, seen.body);
      }));
    }
  }
}

TEST(Lockstep, FieldsWalkedSideBySideThatAReductionReadsAreNeverMade) {
  const std::string_view updates[] = {
      "v <- for i in 0..n { v[i] + sum(for [q, m] in [p, mass] { (q - p[i]) * m }) }",
      "u <- for i in 0..n { max(for [a, b] in [u, w] { a * b }) + u[i] }",
      "u <- for i in 0..n { mean(for [a, b, c] in [u, w, mass] { (a - u[i]) * b / c }) }",
  };
  for (std::string_view update : updates) {
    SCOPED_TRACE(update);
    std::string text = base::format(R"(n = 8
state p = for i in 0..n {{ vec(1.0 * i, 2.0, 0.0) }}
state v = for i in 0..n {{ vec(0.0, 0.0, 0.0) }}
state mass = for i in 0..n {{ 1.0 + i }}
state u = for i in 0..n {{ 0.5 * i }}
state w = for i in 0..n {{ 1.0 * i * i }}
every none {{ {} }}
)",
                                    update);
    expect_no_scratch(text);
  }
}

/// The reads of constant tables that the unit's statements make.
int table_reads_in(const Unit& unit) {
  RegSet tables;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    if (const auto* table = statement.as<stmt::RealTable>()) tables.insert(table->reg);
    if (const auto* table = statement.as<stmt::IntTable>()) tables.insert(table->reg);
  });
  int reads = 0;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    for (Ex expression : expressions(statement)) {
      any_expression(unit.exprs, expression, [&](Ex inner) {
        auto load = unit.exprs.as<ex::Load>(inner);
        auto plane = load ? unit.exprs.as<ex::R>(load->plane) : std::nullopt;
        reads += plane && tables.contains(plane->reg);
        return false;
      });
    }
  });
  return reads;
}

TEST(Tables, AWindowWrittenOutTakesItsOffsetsAndWeightsAsConstants) {
  struct Case {
    std::string_view update;
    bool folded;  ///< No list is read, and no remainder is taken, in the middle of a row.
  };
  const Case cases[] = {
      // A fold's turns, each with its own quotient and remainder by the window's width.
      {"cells <- for (i, j) in [n, n] { reduce s := 0 for k in 0..9 { s + cells[mod(i + div(k, 3) "
       "- 1, n), mod(j + mod(k, 3) - 1, n)] } }",
       true},
      {"cells <- for (i, j) in [n, n] { sum(for k in 0..4 { cells[mod(i + rows[k], n), mod(j + "
       "columns[k], n)] }) }",
       true},
      {"rod <- for i in 0..n { sum(for a in 0..3 { weights[a] * rod[clamp(i + a - 1, [0, n - 1])] "
       "}) }",
       true},
      {"field <- for (i, j) in [n, n] { sum(for (a, b) in [3, 3] { weights[a] * weights[b] * "
       "field[mod(i + a - 1, n), mod(j + b - 1, n)] }) }",
       true},
      // Offsets and weights as the rows of a table: walked whole, taken apart, read by index and
      // handed to a function.
      {"cells <- for (i, j) in [n, n] { sum(each o in pairs { cells[mod(i + o[0], n), mod(j + "
       "o[1], n)] }) }",
       true},
      {"field <- for (i, j) in [n, n] { sum(each (a, b, w) in taps { w * field[mod(i + a, n), "
       "mod(j + b, n)] }) }",
       true},
      {"cells <- for (i, j) in [n, n] { sum(for k in 0..4 { cells[mod(i + pairs[k][0], n), "
       "mod(j + pairs[k][1], n)] }) }",
       true},
      {"field <- for (i, j) in [n, n] { sum(each t in taps { tapped(t, i, j) }) }", true},
      // A position that the site gives is known only as the row runs.
      {"field <- for (i, j) in [n, n] { field[i, j] * weights[mod(j, 3)] }", false},
  };
  for (auto [update, folded] : cases) {
    SCOPED_TRACE(update);
    // Not a power of two, whose remainder is a mask.
    std::string text = base::format(R"(n = 7
state cells = for (i, j) in [n, n] {{ mod(i + 2 * j, 3) }}
state rod = for i in 0..n {{ 1.0 * i }}
state field = for (i, j) in [n, n] {{ 1.0 * mod(i * j, 5) }}
weights = [0.25, 0.5, 0.25]
rows = [-1, 0, 1, 0]
columns = [0, 1, 0, -1]
pairs = [[-1, 0], [0, 1], [1, 0], [0, -1]]
taps = [[-1, 0, 0.25], [1, 0, 0.5], [0, 1, 0.25]]
tapped(t, i, j) = t[2] * field[mod(i + t[0], n), mod(j + t[1], n)]
every none {{ {} }}
)",
                                    update);
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target));
      EXPECT_EQ(table_reads_in(unit) == 0, folded) << dump(unit, unit.body);
      if (folded) {
        EXPECT_EQ(divisions_in(unit), 0) << dump(unit, unit.body);
      }
    }
  }
}

/// What the loops of a unit compute of the largest and least of Reals: the calls of `Fun::Max`
/// and `Fun::Min` in them, the folds that compare plainly, and the updates of the registers that
/// keep a NaN aside.
struct Extremes {
  int calls = 0;
  int plain_folds = 0;
  int kept = 0;
};

Extremes extremes_in_loops(const Unit& unit) {
  Extremes found;
  auto count = [&](const Stmt& statement) {
    for (Ex expression : expressions(statement)) {
      any_expression(unit.exprs, expression, [&](Ex inner) {
        auto call = unit.exprs.as<ex::Call>(inner);
        found.calls += call && (call->fun == Fun::Max || call->fun == Fun::Min);
        // A choice of the two values that a plain comparison compares.
        auto choice = unit.exprs.as<ex::Sel>(inner);
        auto test = choice ? unit.exprs.as<ex::Bin>(choice->condition) : std::nullopt;
        found.plain_folds += test && (test->op == BOp::Gt || test->op == BOp::Lt) &&
                             test->left == choice->then && test->right == choice->otherwise;
        return false;
      });
    }
    const auto* assign = statement.as<stmt::Assign>();
    auto choice = assign ? unit.exprs.as<ex::Sel>(assign->value) : std::nullopt;
    auto test = choice ? unit.exprs.as<ex::Call>(choice->condition) : std::nullopt;
    found.kept += test && test->fun == Fun::IsNan && unit.reg(assign->reg).name.ends_with("_nan");
  };
  std::function<void(const Block&, bool)> walk = [&](const Block& block, bool in_loop) {
    for (const Stmt& statement : block) {
      if (in_loop) count(statement);
      bool loop = statement.as<stmt::For>() || statement.as<stmt::Loop>();
      for (const Block* inner : blocks(statement)) walk(*inner, in_loop || loop);
    }
  };
  walk(unit.body, false);
  return found;
}

TEST(Extremes, AFoldByMaxOrMinComparesPlainlyInItsLoopAndKeepsItsNanAside) {
  struct Case {
    std::string_view update;
    int folds_per_keeper;  ///< On wasm; 0 where the calls stay, as they do on the other targets.
  };
  const Case cases[] = {
      // Two reductions of one window share a keeper, as do the two of a cube beside its sum.
      {"field <- for (i, j) in [n, n] { max(for (a, b) in [9, 9] { field[clamp(i + a - 4, [0, n "
       "- 1]), clamp(j + b - 4, [0, n - 1])] }) - min(for (a, b) in [9, 9] { field[clamp(i + a - "
       "4, [0, n - 1]), clamp(j + b - 4, [0, n - 1])] }) }",
       2},
      {"solid <- for (i, j, k) in [n, n, n] { w := for (a, b, c) in [3, 3, 3] { solid[mod(i + a "
       "- 1, n), mod(j + b - 1, n), mod(k + c - 1, n)] }\n sum(w) - max(w) - min(w) }",
       2},
      // A fold with its value so far on either side, and a field's largest value.
      {"field <- for (i, j) in [n, n] { reduce m := -1.0 for k in 0..n { max(m, field[k, j]) } }",
       1},
      {"field <- for (i, j) in [n, n] { reduce m := field[i, j] for k in 0..n { min(field[i, k], "
       "m) } }",
       1},
      {"field <- for (i, j) in [n, n] { field[i, j] / max(field) }", 1},
      // A fold that reads its value so far beside the comparison keeps the call.
      {"field <- for (i, j) in [n, n] { reduce m := 0.0 for k in 0..n { if m > 2.0 then m else "
       "max(m, field[i, k]) } }",
       0},
  };
  for (auto [update, folds_per_keeper] : cases) {
    SCOPED_TRACE(update);
    std::string text = base::format(R"(n = 12
state field = for (i, j) in [n, n] {{ 1.0 * mod(i * j, 5) }}
state solid = for (i, j, k) in [n, n, n] {{ 0.5 * mod(i + j * k, 3) }}
every none {{ {} }}
)",
                                    update);
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      SCOPED_TRACE(spec::target_name(target));
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target));
      Extremes found = extremes_in_loops(unit);
      if (target == Target::Wasm && folds_per_keeper > 0) {
        EXPECT_EQ(found.calls, 0) << dump(unit, unit.body);
        EXPECT_GT(found.kept, 0) << dump(unit, unit.body);
        EXPECT_EQ(found.plain_folds, folds_per_keeper * found.kept) << dump(unit, unit.body);
      } else {
        EXPECT_GT(found.calls, 0) << dump(unit, unit.body);
        EXPECT_EQ(found.kept, 0) << dump(unit, unit.body);
      }
    }
  }
}

/// Which checked additions a count takes in.
enum class Additions : std::uint8_t {
  ToSums,  ///< Those to a register of itself.
  All,     ///< Those that define a register too.
};

/// The additions of Ints that a unit still checks: as a checked operation, or as a plain one after
/// which the middle of a row raises its flag where the answer wrapped.
/// Counted where the host finds no plane of a state in the span that the steps keep it in: a loop
/// that reads such a plane has a copy for where it does, which checks no more.
int checked_additions(const Unit& unit, Additions which = Additions::ToSums) {
  int checked = 0;
  auto count = [&](const Stmt& statement) {
    const auto* ring = statement.as<stmt::Ring>();
    bool counted = ring && (!ring->declare || which == Additions::All);
    if (counted && ring->op == RingOp::Add) ++checked;
    const auto* assign = statement.as<stmt::Assign>();
    auto raised = assign ? unit.exprs.as<ex::Bin>(assign->value) : std::nullopt;
    auto tested =
        raised && raised->op == BOp::Or ? unit.exprs.as<ex::Bin>(raised->right) : std::nullopt;
    auto wrapped =
        tested && tested->op == BOp::ILt ? unit.exprs.as<ex::Bin>(tested->left) : std::nullopt;
    if (wrapped && wrapped->op == BOp::IAnd) ++checked;
  };
  for (const Stmt& statement : unit.body) {
    const auto* branch = statement.as<stmt::If>();
    auto bounded = branch ? unit.exprs.as<ex::Port>(branch->condition) : std::nullopt;
    if (bounded && bounded->part == PortPart::Bounded) {
      for_each_statement(branch->otherwise, count);
    } else {
      visit_within(statement, count);
    }
  }
  return checked;
}

TEST(Sums, AnIntSumWhoseTermsAndCountOfSitesKeepItInTheCarrierAddsPlainly) {
  struct Case {
    std::string_view update;
    bool bounded;
  };
  const Case cases[] = {
      // A count of the sites above each level, which takes in the plate a tile at a time.
      {"above <- for b in 0..8 { sum(for (i, j) in [n, n] { if u[i, j] >= 0.125 * b then 1 else "
       "0 }) }",
       true},
      // A window's count in the site loop, written out site by site.
      {"cells <- for (i, j) in [n, n] { sum(for (a, b) in [5, 5] { if cells[mod(i + a - 2, n), "
       "mod(j + b - 2, n)] == 1 then 1 else 0 }) }",
       true},
      // Remainders along each row, each below 7.
      {"rows <- for i in 0..n { sum(for j in 0..n { mod(rows[i] + i * j, 7) }) }", true},
      // The samples themselves may be any Int.
      {"above <- for b in 0..8 { sum(for (i, j) in [n, n] { cells[i, j] + b }) }", false},
      // Each term lies below 2⁶², but four of them may not.
      {"above <- for b in 0..8 { sum(for (i, j) in [n, n] { mod(cells[i, j], 4611686018427387904) "
       "}) }",
       false},
  };
  for (auto [update, bounded] : cases) {
    SCOPED_TRACE(update);
    std::string text = base::format(R"(n = 40
state u = for (i, j) in [n, n] {{ 0.001 * mod(i * i * 31 + j * j * 17 + i * j, 1000) }}
state cells = for (i, j) in [n, n] {{ mod(i * j, 3) }}
state above = for b in 0..8 {{ 0 }}
state rows = for i in 0..n {{ 0 }}
every none {{ {} }}
)",
                                    update);
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target));
      EXPECT_EQ(checked_additions(unit) == 0, bounded) << spec::target_name(target) << "\n"
                                                       << dump(unit, unit.body);
    }
  }
}

/// The checked additions of Ints to a reduction's accumulator in the copies of loops that run where
/// the host found the planes in their spans (a test of several planes joins theirs by `and`), or
/// none where no such copy adds to one.
std::optional<int> checked_where_spanned(const Unit& unit) {
  int checked = 0;
  bool adds = false;
  for (const Stmt& statement : unit.body) {
    const auto* branch = statement.as<stmt::If>();
    if (!branch || !tests_spans(unit, branch->condition)) continue;
    for_each_statement(branch->then, [&](const Stmt& inner) {
      const auto* ring = inner.as<stmt::Ring>();
      bool checked_sum = ring && !ring->declare && ring->op == RingOp::Add &&
                         unit.reg(ring->reg).name.starts_with("acc");
      std::optional<Reg> plain = plainly_added_to(unit, inner);
      checked += checked_sum;
      adds = adds || checked_sum || (plain && unit.reg(*plain).name.starts_with("acc"));
    });
  }
  return adds ? std::optional(checked) : std::nullopt;
}

TEST(Sums, AnIntSumOfAFieldInTheSpanThatItsStepsKeepAddsPlainlyWhereTheHostFoundItThere) {
  // The loop of the sum has a copy for where the plane lies in its span, after one definition of
  // the sum that stands before both copies: that copy adds plainly whatever the other does.
  struct Case {
    std::string_view update;
    bool bounded;
  };
  const Case cases[] = {
      {"k <- sum(cells)\n  top <- max(cells)\n  low <- min(cells)", true},
      {"k <- total_of(cells)", true},
      {"k <- sum(rod)", true},
      {"k <- sum(for (i, j) in [n, n] { if cells[i, j] > 1 then cells[i, j] else 0 })", true},
      // Expressions of the field: a product, a difference of two samples, a remainder of both.
      {"k <- sum(cells * 3 + 1)", true},
      {"k <- sum(for (i, j) in [n, n] { 2 * cells[i, j] - cells[mod(i + 1, n), j] })", true},
      {"k <- sum(for i in 0..300 { mod(rod[i] * 7 - rod[mod(i + 3, 300)], 5) })", true},
      // Each term lies within the span times 10¹³, but 1,600 of them may not.
      {"k <- sum(cells * 10000000000000)", false},
  };
  for (auto [update, bounded] : cases) {
    SCOPED_TRACE(update);
    std::string text = base::format(R"(n = 40
total_of(f) = sum(f)
state cells = for (i, j) in [n, n] {{ mod(i * j, 1000) }}
state rod = for i in 0..300 {{ mod(i * 7, 3) }}
state k = 0
state top = 0
state low = 0
every none {{
  cells <- for (i, j) in [n, n] {{ mod(cells[i, j] * 5 + cells[mod(i + 1, n), j] + 3, 1000) }}
  rod <- for i in 0..300 {{ mod(rod[i] + rod[mod(i + 1, 300)], 3) }}
  {}
}}
)",
                                    update);
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target));
      std::optional<int> checked = checked_where_spanned(unit);
      if (bounded) {
        ASSERT_TRUE(checked) << spec::target_name(target) << "\n" << dump(unit, unit.body);
        EXPECT_EQ(*checked, 0) << spec::target_name(target) << "\n" << dump(unit, unit.body);
      } else {
        EXPECT_TRUE(!checked || *checked > 0) << dump(unit, unit.body);
        EXPECT_GT(checked_additions(unit), 0) << dump(unit, unit.body);
      }
    }
  }
}

/// The loads of scratch planes that statements within two loops or more make: the reads of a
/// tile, where the loop of a share's passes takes it in, and not the reads of the shares' answers.
int scratch_reads_within_loops(const Unit& unit) {
  RegSet scratch;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    if (const auto* alloc = statement.as<stmt::Alloc>()) scratch.insert(alloc->reg);
  });
  int reads = 0;
  std::function<void(const Block&, int)> walk = [&](const Block& block, int loops) {
    for (const Stmt& statement : block) {
      for (Ex expression : expressions(statement)) {
        any_expression(unit.exprs, expression, [&](Ex inner) {
          auto load = unit.exprs.as<ex::Load>(inner);
          auto plane = load ? unit.exprs.as<ex::R>(load->plane) : std::nullopt;
          reads += loops >= 2 && plane && scratch.contains(plane->reg);
          return false;
        });
      }
      bool loop = statement.as<stmt::For>() || is_map_form(statement);
      for (const Block* inner : blocks(statement)) walk(*inner, loops + (loop ? 1 : 0));
    }
  };
  walk(unit.body, 0);
  return reads;
}

TEST(Sums, AnIntSumOfMoreSitesThanATileAddsInTheLoopThatMakesItsTerms) {
  struct Case {
    std::string_view update;
    bool through_tiles;  ///< The sum takes in its terms a tile at a time, as they were made.
  };
  const Case cases[] = {
      // A count of a rod below a level, a tile of the rod at a time, beside the rod's own step.
      {R"(low <- low + 0.001 * sum(for x in u { if x < low then 1 else 0 })
  u <- for i in 0..n { u[i] + 0.00001 })",
       false},
      // A count of a plate above a level, a row at a time.
      {R"(above <- above + sum(for (i, j) in [m, n] { if plate[i, j] > low then 1 else 0 })
  plate <- for (i, j) in [m, n] { 0.5 * plate[i, j] })",
       false},
      // A count of Ints by a function of the field.
      {R"(above <- above + below_of(k, 50)
  k <- for i in 0..n { mod(k[i] + 3, 101) })",
       false},
      // A sum of Reals keeps its order, and so its tiles.
      {R"(low <- low + 0.001 * sum(for x in u { x * x })
  u <- for i in 0..n { u[i] + 0.00001 })",
       true},
  };
  for (auto [update, through_tiles] : cases) {
    SCOPED_TRACE(update);
    std::string text = base::format(R"(n = 1500
m = 40
below_of(v, bound) = sum(for x in v {{ if x < bound then 1 else 0 }})
state u = for i in 0..n {{ 0.5 + 0.5 * sin(0.37 * i) }}
state plate = for (i, j) in [m, n] {{ 0.001 * mod(i * i * 31 + j * j * 17 + i * j, 1000) }}
state k = for i in 0..n {{ mod(i * 37, 101) }}
state low = 0.5
state above = 0
every none {{ {} }}
)",
                                    update);
    Unit unit = Lowered(text).batch(Target::Wasm).value();
    ASSERT_TRUE(prepare(unit, Target::Wasm));
    EXPECT_EQ(scratch_reads_within_loops(unit) > 0, through_tiles) << dump(unit, unit.body);
    EXPECT_EQ(checked_additions(unit), 0) << dump(unit, unit.body);
  }
}

TEST(Sums, RemaindersAndFlooredQuotientsOfIntSamplesAddPlainlyWhereTheCarrierHoldsTheirSum) {
  struct Case {
    std::string_view update;
    int checked;  ///< Additions still checked after the passes.
  };
  const Case cases[] = {
      // A sandpile's topple: what stays and the four neighbours' shares reach at most the
      // greatest Int, and at least the least; the grain on the middle may pass it.
      {R"(h <- for (i, j) in [n, n] {
    in [0..1, 0..n] { 0 }
    in [n - 1..n, 0..n] { 0 }
    in [1..n - 1, 0..1] { 0 }
    in [1..n - 1, n - 1..n] { 0 }
    in [1..n - 1, 1..n - 1] {
      mod(h[i, j], 4) + div(h[i - 1, j], 4) + div(h[i + 1, j], 4) + div(h[i, j - 1], 4)
        + div(h[i, j + 1], 4) + (if i == 1 then 1 else 0)
    }
  })",
       1},
      // A sandpile on a ring, whose sites keep one grain of two.
      {"k <- for i in 0..n { mod(k[i], 2) + div(k[mod(i - 1, n)], 2) + div(k[mod(i + 1, n)], 2) }",
       0},
      // A blur of Ints by quarters and halves down the columns of a torus.
      {"h <- for (i, j) in [n, n] { div(h[mod(i - 1, n), j], 4) + div(h[i, j], 2) + div(h[mod(i + "
       "1, n), j], 4) }",
       0},
      // Halves of two neighbours on a ring, and a quarter less a remainder.
      {"k <- for i in 0..n { div(k[i], 2) + div(k[mod(i + 1, n)], 2) }", 0},
      {"k <- for i in 0..n { div(k[i], 4) - mod(k[mod(i + 1, n)], 10) }", 0},
      // Three halves may leave the carrier, and so may a sample and a constant.
      {"k <- for i in 0..n { div(k[i], 2) + div(k[i], 2) + div(k[i], 2) }", 1},
      {"k <- for i in 0..n { k[i] + 1 }", 1},
  };
  for (auto [update, checked] : cases) {
    SCOPED_TRACE(update);
    std::string text = base::format(R"(n = 12
state h = for (i, j) in [n, n] {{ mod(i * 7 + j * 11, 9) }}
state k = for i in 0..n {{ 5 * i - 20 }}
every none {{ {} }}
)",
                                    update);
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target));
      EXPECT_EQ(checked_additions(unit, Additions::All), checked)
          << spec::target_name(target) << "\n"
          << dump(unit, unit.body);
    }
  }
}

TEST(Batches, AComprehensionThatOnlyAReductionReadsTakesNoScratchBesideAWriteOfItsField) {
  struct Case {
    std::string_view updates;
    bool scratch;
  };
  const Case cases[] = {
      // A count of the sites below a bound, and a write of the field counted.
      {R"(below := sum(for x in u { if x < 0.5 + low then 1 else 0 })
  low <- low + 0.001 * below
  u <- for i in 0..n { u[i] + 0.00001 })",
       false},
      // Ints that hold a value counted, beside a write of the field by a ring and of the value.
      {R"(held := sum(for x in k { if x == top then 1 else 0 })
  k <- for i in 0..n { if k[i] == top then 0 else mod(3 * k[i] + k[mod(i + 1, n)] + 1, 7) }
  top <- mod(top + held, 7))",
       false},
      // A mean of vectors' squares, beside writes of two fields.
      {R"(low <- low + mean(for w in v { dot(w, w) })
  v <- for i in 0..n { v[i] - 0.1 * p[i] }
  p <- for i in 0..n { p[i] + 0.1 * v[i] })",
       false},
      // A term that can fail keeps its plane, so that its failure still comes before the write's.
      {R"(low <- low + 1.0 * sum(for x in k { div(60, x) })
  k <- for i in 0..n { k[i] * 1000000007 })",
       true},
  };
  for (const auto& [updates, scratch] : cases) {
    SCOPED_TRACE(updates);
    std::string text = base::format(R"(n = 8
state u = for i in 0..n {{ 0.125 * i }}
state k = for i in 0..n {{ mod(5 * i, 7) + 1 }}
state p = for i in 0..n {{ vec(1.0 * i, 2.0) }}
state v = for i in 0..n {{ vec(0.5, -1.0 * i) }}
state low = 0.0
state top = 3
every none {{
  {}
}}
)",
                                    updates);
    if (!scratch) {
      expect_no_scratch(text);
      continue;
    }
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target));
      EXPECT_TRUE(holds<stmt::Alloc>(unit.body)) << dump(unit, unit.body);
    }
  }
}

TEST(Levels, TheFoldsOfAShortMapOverOneBoxWalkItOnce) {
  struct Case {
    std::string_view levels;  ///< An update whose map's sites each fold the same box.
    std::string_view one;     ///< The same update of a single fold of that box.
    bool fails = true;        ///< Whether a site of the map can fail, as an Int sum can.
  };
  const Case cases[] = {
      // Counts of a plate's sites at or above each of eight levels.
      {"levels <- for b in 0..8 { sum(for (i, j) in [n, n] { if u[i, j] >= 0.125 * b then 1 else "
       "0 }) }",
       "count <- sum(for (i, j) in [n, n] { if u[i, j] >= 0.5 then 1 else 0 })"},
      // The same count, by a function of the field and the level.
      {"levels <- for b in 0..8 { above(u, 0.1 * b + 0.2) }", "count <- above(u, 0.5)"},
      // A histogram of a rod by a List of the bins' edges.
      {"hist <- for b in 0..4 { sum(for i in 0..n { if rod[i] >= bins[b] and rod[i] < bins[b + "
       "1] then 1 else 0 }) }",
       "count <- sum(for i in 0..n { if rod[i] >= bins[1] and rod[i] < bins[2] then 1 else 0 })"},
      // Sums of powers, Reals added in order.
      {"powers <- for k in 0..4 { sum(for i in 0..n { rod[i] ^ k }) }",
       "total <- sum(for i in 0..n { rod[i] ^ 3 })", false},
      // The greatest of a map of two fields, over a box of levels.
      {"spans <- for (a, b) in [2, 3] { max(for (i, j) in [n, n] { u[i, j] * (a + 1) - b * "
       "rod[i] }) }",
       "total <- max(for (i, j) in [n, n] { u[i, j] * 2 - 3 * rod[i] })", false},
  };
  for (const auto& [levels, one, fails] : cases) {
    SCOPED_TRACE(levels);
    auto text = [](std::string_view update) {
      return base::format(R"(n = 40
state u = for (i, j) in [n, n] {{ 0.001 * mod(i * i * 31 + j * j * 17 + i * j, 1000) }}
state rod = for i in 0..n {{ 0.01 * mod(i * 37, 101) }}
bins = [0.0, 0.2, 0.45, 0.7, 1.01]
above(f, c) = sum(for x in f {{ if x >= c then 1 else 0 }})
state levels = for b in 0..8 {{ 0 }}
state hist = for b in 0..4 {{ 0 }}
state powers = for k in 0..4 {{ 0.0 }}
state spans = for (a, b) in [2, 3] {{ 0.0 }}
state count = 0
state total = 0.0
every none {{ {} }}
)",
                          update);
    };
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      Unit gathered = Lowered(text(levels)).batch(target).value();
      Unit single = Lowered(text(one)).batch(target).value();
      ASSERT_TRUE(prepare(gathered, target));
      ASSERT_TRUE(prepare(single, target));
      if (target == Target::Wasm && !fails) {
        // Where no site can fail, the module jams the sites' folds instead, each in a lane.
        EXPECT_FALSE(holds<stmt::Alloc>(gathered.body)) << dump(gathered, gathered.body);
        continue;
      }
      EXPECT_EQ(loops_in(gathered.body), loops_in(single.body)) << spec::target_name(target) << "\n"
                                                                << dump(gathered, gathered.body);
    }
  }
}

TEST(Selections, AMaskWorkedOutInTheWalkThatFoldsItsSelectionIsNeverMade) {
  // A greatest and a least count the sites that they keep in the same walk. Several selections of
  // one field, by tests of it, of another field or of both, are folded in one walk too, since the
  // count of the sites that each keeps cannot overflow.
  const std::string_view folds[] = {
      "a <- mean(u[u > 0.5])",
      "a <- max(u[u < 2.0])",
      "a <- lowest(u, 0.25)",
      // A test of two fields, one of them not the field folded.
      "a <- sum(u[w > 0.5 or u < 0.1])",
      "c <- len(u[w > 0.5])",
      "a <- max(u[u < 2.0])\n  c <- len(u[u > 0.5])",
      "a <- lowest(u, 0.25)\n  c <- len(u[u > 0.5])",
      "c <- len(u[w > 0.5 and u < 3.0])\n  b <- mean(u[w > 0.5])",
      "b <- sum(u[u < 0.5])\n  c <- len(u[u > 1.0])\n  a <- min(u[u > 1.0 and u < 3.0])",
  };
  for (std::string_view fold : folds) {
    SCOPED_TRACE(fold);
    std::string text = base::format(R"(state u = for i in 0..4096 {{ 0.001 * i }}
state w = for i in 0..4096 {{ 0.01 * mod(i * 37, 101) }}
state a = 0.0
state b = 0.0
state c = 0
lowest(f, level) = min(f[f > level])
every none {{
  u <- u * 0.999 + 0.0005
  {}
}}
)",
                                    fold);
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      SCOPED_TRACE(spec::target_name(target));
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target, [&](std::string_view pass, const Unit& seen) {
        // The write of the field and one walk that tests and folds each site. On wasm a count
        // takes its truths a tile at a time, and then adds them in the loop that makes them.
        if (pass == "fuse_sites" && target != Target::Wasm) {
          EXPECT_EQ(loops_in(seen.body), 2) << dump(seen, seen.body);
        }
      }));
      // The only planes made are the accumulators of a fold among threads, worked out in parts
      // or once for all.
      for_each_statement(unit.body, [&](const Stmt& statement) {
        const auto* alloc = statement.as<stmt::Alloc>();
        const std::string* name = alloc ? &unit.reg(alloc->reg).name : nullptr;
        EXPECT_TRUE(!name || name->ends_with("_parts") || name->ends_with("_once"))
            << dump(unit, unit.body);
      });
    }
    EXPECT_THAT(c::emit_step(Lowered(text).batch(Target::C).value()).value(),
                Not(HasSubstr("_take(&")));
  }
}

/// The loops, at any depth, that fold and store nothing: the walks of reductions.
int folding_walks(const Block& block) {
  int walks = 0;
  for_each_statement(block, [&](const Stmt& statement) {
    bool reduces = statement.as<stmt::MapReduce>() || statement.as<stmt::MapArg>();
    if (reduces || (statement.as<stmt::For>() && !holds<stmt::Store>(statement) &&
                    !holds<stmt::For, stmt::MapReduce, stmt::MapArg>(*blocks(statement).front()))) {
      ++walks;
    }
  });
  return walks;
}

TEST(Reductions, SeveralReductionsOfOneBoxShareOneWalk) {
  // Reductions of the field that the same update steps, one over an expression of the field,
  // inline, through a function and over a plate; an Int sum that may fail beside Real sums of
  // the same field. An Int sum beside an extremum keeps a walk apart from it, since its
  // checked additions would hold the extremum out of vector lanes; on wasm, which takes an
  // extremum in lanes, so does the place of an extremum, chosen site by site, inline or through a
  // function, while places and sums share one.
  struct Case {
    std::string_view folds;
    int walks;
    int walks_on_wasm = 0;  ///< Where it differs.
  };
  const Case cases[] = {
      {"a <- sum(u)\n  b <- sum(u * u) / n - (sum(u) / n) ^ 2", 1},
      {"a <- mean(u)\n  b <- max(u)\n  c <- variance_of(u)", 1},
      {"a <- mean(p)\n  b <- min(p)\n  c <- variance_of(p)", 1},
      {"k <- sum(cells)\n  a <- sum(0.5 * cells)\n  b <- sum(cells * (1.0 * cells))", 1},
      {"k <- sum(cells)\n  j <- max(cells)", 2},
      {"a <- max(u) - min(u)\n  k <- argmax(u)", 1, 2},
      {"j <- argmin(cells)\n  k <- max(cells)", 1, 2},
      {"k <- top_of(w)\n  a <- min(w) + max(w)", 1, 2},
      {"k <- argmax(w) + argmin(w)\n  a <- mean(w)", 1},
  };
  for (const auto& [folds, walks, walks_on_wasm] : cases) {
    SCOPED_TRACE(folds);
    std::string text = base::format(R"(n = 3001
state u = for i in 0..n {{ 0.001 * i }}
state w = for i in 0..n {{ 0.01 * mod(i * 37, 101) }}
state cells = for i in 0..n {{ mod(i * 7, 13) }}
state p = for (i, j) in [31, 37] {{ 0.01 * (i + j) }}
state a = 0.0
state b = 0.0
state c = 0.0
state k = 0
state j = 0
variance_of(f) = mean(f * f) - mean(f) ^ 2
top_of(f) = argmax(f)
every none {{
  u <- for i in 0..n {{
    in 0..1 {{ u[0] }}
    in 1..n - 1 {{ u[i] + 0.2 * (u[i - 1] + u[i + 1] - 2.0 * u[i]) }}
    in n - 1..n {{ u[n - 1] }}
  }}
  p <- p * 0.5
  {}
}}
)",
                                    folds);
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      SCOPED_TRACE(spec::target_name(target));
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target, [&](std::string_view pass, const Unit& seen) {
        if (pass == "join_loops") {
          int expected = target == Target::Wasm && walks_on_wasm ? walks_on_wasm : walks;
          EXPECT_EQ(folding_walks(seen.body), expected) << dump(seen, seen.body);
        }
      }));
      // No scratch plane holds the squares: the only planes made hold the answers of a fold among
      // threads.
      for_each_statement(unit.body, [&](const Stmt& statement) {
        const auto* alloc = statement.as<stmt::Alloc>();
        const std::string* name = alloc ? &unit.reg(alloc->reg).name : nullptr;
        EXPECT_TRUE(!name || name->ends_with("_parts") || name->ends_with("_once"))
            << dump(unit, unit.body);
      });
    }
  }
}

TEST(Selections, TheWalkThatFoldsSelectionsKeepsItsFoldsInVectorLanes) {
  // A greatest or a least kept in order by a choice at each site, and a count beside a sum that
  // keeps its order, each kept the walk to one site at a time.
  const std::string_view folds[] = {
      "a <- max(u[u < 2.0])\n  c <- len(u[u > 0.5])",
      "a <- lowest(u, 0.25)",
      "b <- mean(u[w > 0.5])",
      "c <- len(u[w > 0.5 and u < 3.0])\n  a <- max(u[w > 0.5 and u < 3.0])",
      "b <- sum(u[u < 0.5])\n  a <- min(u[u > 1.0 and u < 3.0])",
      "a <- max(p)",
      "b <- min(for (i, j) in [64, 64] { p[i, j] * w[i] })",
  };
  for (std::string_view fold : folds) {
    SCOPED_TRACE(fold);
    Lowered lowered(base::format(R"(state u = for i in 0..4096 {{ 0.001 * i }}
state w = for i in 0..4096 {{ 0.01 * mod(i * 37, 101) }}
state p = for (i, j) in [64, 64] {{ 0.001 * mod(i * 31 + j * 17, 97) }}
state a = 0.0
state b = 0.0
state c = 0
lowest(f, level) = min(f[f > level])
every none {{
  u <- u * 0.999 + 0.0005
  {}
}}
)",
                                 fold));
    Result<Unit> unit = lowered.batch(Target::Wasm);
    ASSERT_TRUE(unit) << unit.error();
    ASSERT_TRUE(prepare(*unit, Target::Wasm));
    Result<platform::wasm::Bytes> module = module_of(*unit);
    ASSERT_TRUE(module) << module.error();
    EXPECT_GT(folds_in_lanes(*module), 0U) << dump(*unit, unit->body);
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
