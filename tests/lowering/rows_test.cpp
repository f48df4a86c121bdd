// A field of one value a row made in the pass of the update's loop that reads it, as the passes
// leave it.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/format.h"
#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/shared_loops.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"

namespace sorvel::kernel::lower {
namespace {

/// The loops of the body itself, and of its arms, each counted once with all that it holds.
int outer_loops(const Block& block) {
  int loops = 0;
  for (const Stmt& statement : block) {
    if (statement.as<stmt::For>() || is_map_form(statement)) {
      ++loops;
    } else if (statement.as<stmt::If>()) {
      for (const Block* arm : blocks(statement)) loops += outer_loops(*arm);
    }
  }
  return loops;
}

TEST(RowValues, AFieldOfOneValueARowIsMadeInThePassOfTheUpdateThatReadsItAtItsRow) {
  struct Case {
    std::string_view field;
    std::string_view update;
    bool joined;
  };
  const Case cases[] = {
      {"for i in 0..m { sum(for j in 0..n { u[i, j] }) / n }",
       "for (i, j) in [m, n] { 0.9 * u[i, j] + 0.1 * f[i] * (1.0 + 0.001 * j) }", true},
      {"for i in 0..m { row_mean(u, i) }", "for (i, j) in [m, n] { u[i, j] - 0.5 * f[i] }", true},
      {"for i in 0..m { reduce s := 0.0 for j in 0..n { 0.5 * s + u[i, j] } }",
       "for (i, j) in [m, n] { u[i, j] * 0.75 + 0.1 * f[i] }", true},
      {"for i in 0..m { max(for j in 0..n { u[i, j] }) }",
       "for (i, j) in [m, n] { u[i, j] / f[i] + 0.01 * j }", true},
      // The row's value read at another row, and a plate walked by rows read by its columns.
      {"for i in 0..m { sum(for j in 0..n { u[i, j] }) / n }",
       "for (i, j) in [m, n] { u[i, j] - 0.5 * f[0] }", false},
      {"for i in 0..m { sum(for j in 0..n { u[i, j] }) / n }",
       "for (i, j) in [m, n] { 0.5 * u[i, j] + 0.5 * f[mod(i + 1, m)] }", false},
      {"for i in 0..m { max(for j in 0..n { u[i, j] }) }",
       "for (i, j) in [m, n] { u[i, j] - 0.25 * f[m - 1 - i] }", false},
      {"for j in 0..n { max(for i in 0..m { u[i, j] }) }",
       "for (i, j) in [m, n] { u[i, j] / f[j] + 0.01 * i }", false},
  };
  for (const auto& [field, update, joined] : cases) {
    SCOPED_TRACE(update);
    std::string text = base::format(R"(m = 37
n = 300
row_mean(g, i) = mean(for j in 0..n {{ g[i, j] }})
state u = for (i, j) in [m, n] {{ 0.001 * mod(i * 31 + j * 17, 1000) + 0.5 }}
every none {{
  f := {}
  u <- {}
}}
)",
                                    field, update);
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      SCOPED_TRACE(spec::target_name(target));
      Unit unit = Lowered(text).batch(target).value();
      // The wasm module's compiler sums neighbouring rows side by side where the rows' loop
      // holds the sum alone, which a row's loop of its own keeps from the update.
      bool joins = joined && target == Target::Bytecode;
      int before = 0;
      ASSERT_TRUE(prepare(unit, target, [&](std::string_view pass, const Unit& seen) {
        if (pass == "fold_constants") before = outer_loops(seen.body);
        if (pass == "fuse_rows") {
          EXPECT_EQ(outer_loops(seen.body), joins ? before - 1 : before) << dump(seen, seen.body);
        }
      }));
      // Only the rows are shared out, and no share waits for the others between the rows' values
      // and the update that reads them.
      SharedLoops shared = shared_loops(unit);
      EXPECT_EQ(shared.any_waits(), !joins) << dump(unit, unit.body);
    }
  }
}

TEST(RowValues, AJoinedPassIsWrittenInPlaceOnlyWhereItReadsItsOwnRow) {
  // Rows short enough that their sums are written out, which the wasm module joins too.
  struct Case {
    std::string_view field;
    bool in_place;
  };
  const Case cases[] = {
      {"for i in 0..m { sum(for j in 0..n { u[i, j] }) / n }", true},
      {"for i in 0..m { sum(for j in 0..n { u[mod(i + 1, m), j] }) / n }", false},
      {"for i in 0..m { max(for j in 0..n { u[i, mod(j + 3, n)] }) }", true},
  };
  for (const auto& [field, in_place] : cases) {
    SCOPED_TRACE(field);
    std::string text = base::format(R"(m = 37
n = 12
state u = for (i, j) in [m, n] {{ 0.001 * mod(i * 31 + j * 17, 1000) + 0.5 }}
every none {{
  f := {}
  u <- for (i, j) in [m, n] {{ 0.5 * u[i, j] + 0.5 * f[i] }}
}}
)",
                                    field);
    Unit unit = Lowered(text).batch(Target::Wasm).value();
    int before = 0;
    ASSERT_TRUE(prepare(unit, Target::Wasm, [&](std::string_view pass, const Unit& seen) {
      if (pass == "fold_constants") before = outer_loops(seen.body);
      if (pass == "fuse_rows") {
        EXPECT_EQ(outer_loops(seen.body), before - 1);
      }
    }));
    EXPECT_EQ(unit.ports.front().in_place, in_place) << dump(unit, unit.body);
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
