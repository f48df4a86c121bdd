// Folds of one field that are exact in any order, joined into one walk once the ranges have shown
// the Int sums plain, and that walk run in parts over the threads, as the field's step is.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/format.h"
#include "platform/os/pool.h"
#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"

namespace sorvel::kernel::lower {
namespace {

/// The registers that name a port's plane as the step reads it, or a copy of one: every plane but
/// those of the answers of a fold's parts.
RegSet read_planes(const Unit& unit) {
  RegSet planes;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* let = statement.as<stmt::Let>();
    auto port = let ? unit.exprs.as<ex::Port>(let->value) : std::nullopt;
    if (port && port->part == PortPart::Plane) planes.insert(let->reg);
    const auto* alloc = statement.as<stmt::Alloc>();
    if (alloc && !unit.reg(alloc->reg).name.ends_with("_parts")) planes.insert(alloc->reg);
  });
  return planes;
}

/// The walks of a port's planes that fold and store nothing, in the block or in the `then` arm of
/// each branch in it, as where the host found each field in its span; those inside another loop,
/// as the parts of a fold, only where `within_loops`.
int walks_taken(const Unit& unit, const Block& block, const RegSet& planes, bool within_loops) {
  int walks = 0;
  for (const Stmt& statement : block) {
    if (const auto* branch = statement.as<stmt::If>()) {
      walks += walks_taken(unit, branch->then, planes, within_loops);
      continue;
    }
    const auto* loop = statement.as<stmt::For>();
    if (!loop) continue;
    if (holds<stmt::For, stmt::Loop>(loop->body)) {
      if (within_loops) walks += walks_taken(unit, loop->body, planes, within_loops);
      continue;
    }
    bool reads_a_plane = any_statement(loop->body, [&](const Stmt& inner) {
      for (Ex expression : expressions(inner)) {
        bool found = any_expression(unit.exprs, expression, [&](Ex operand) {
          auto load = unit.exprs.as<ex::Load>(operand);
          auto plane = load ? unit.exprs.as<ex::R>(load->plane) : std::nullopt;
          return plane && planes.contains(plane->reg);
        });
        if (found) return true;
      }
      return false;
    });
    if (reads_a_plane && !holds<stmt::Store, stmt::OutStore>(loop->body)) ++walks;
  }
  return walks;
}

TEST(ExactFolds, FoldsOfAFieldThatNoOrderChangesShareOneWalkAndItsPartsOnceTheSumsArePlain) {
  struct Case {
    std::string_view folds;
    int walks;  ///< Of the field's planes, once joined.
    /// Whether they join only on several cores: on one, a fold over a flat index is quicker with
    /// its rows split where the reads of its sites need no clamp, each fold at its own places.
    bool on_several_cores = false;
  };
  const Case cases[] = {
      // A plate's plain total beside its largest and least, inline and through a function.
      {"total <- sum(cells)\n  most <- max(cells)\n  least <- min(cells)", 1},
      {"total <- total_of(cells)\n  most <- max(cells)", 1},
      // A rod's count over a level beside its greatest: joined before the ranges, its starts stand
      // apart from it until they move to the walk.
      {"high <- len(rod[rod > 600])\n  top <- max(rod)\n  bottom <- min(rod)", 1},
      // The `or` and `and` of a board of Bools by one index, through a function and inline.
      {"any_lit <- reduce s := false for k in 0..n * n { s or at(board, k) }\n"
       "  all_lit <- reduce s := true for k in 0..n * n { s and board[div(k, n), mod(k, n)] }",
       1, true},
      // A sum that may leave the Int range stays checked, in its order, and walks apart.
      {"wide <- sum(big)\n  most <- max(big)", 2},
  };
  const bool shares = platform::os::usable_cores() > 1;
  for (const auto& [folds, walks, on_several_cores] : cases) {
    SCOPED_TRACE(folds);
    if (on_several_cores && !shares) continue;
    std::string text = base::format(R"(n = 40
state cells = for (i, j) in [n, n] {{ mod(i * 37 + j * 11, 1000) }}
state rod = for i in 0..700 {{ mod(i * 7919, 1000) }}
state board = for (i, j) in [n, n] {{ mod(i * 3 + j * 5, 7) == 0 }}
state big = for i in 0..700 {{ 0 }}
state total = 0
state most = 0
state least = 0
state high = 0
state top = 0
state bottom = 0
state wide = 0
state any_lit = false
state all_lit = true
total_of(f) = sum(f)
at(b, k) = b[div(k, n), mod(k, n)]
every none {{
  cells <- for (i, j) in [n, n] {{ mod(cells[i, j] * 5 + cells[mod(i + 1, n), j] + 3, 1000) }}
  rod <- for i in 0..700 {{ mod(rod[i] * 3 + rod[mod(i + 1, 700)] + 1, 1000) }}
  board <- for (i, j) in [n, n] {{ board[mod(i + 1, n), j] != board[i, mod(j + 1, n)] }}
  big <- for i in 0..700 {{ mod(big[i] + 1152921504606846976 + i, 4611686018427387904) }}
  {}
}}
)",
                                    folds);
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      SCOPED_TRACE(spec::target_name(target));
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target, [&](std::string_view pass, const Unit& seen) {
        if (pass == "join_exact_folds") {
          EXPECT_EQ(walks_taken(seen, seen.body, read_planes(seen), false), walks)
              << dump(seen, seen.body);
        }
      }));
      // Where the process has several cores, each joined walk runs in parts that the threads
      // share, and no walk of the field is left for every thread to run whole.
      if (shares && walks == 1) {
        EXPECT_EQ(walks_taken(unit, unit.body, read_planes(unit), false), 0)
            << dump(unit, unit.body);
        EXPECT_EQ(walks_taken(unit, unit.body, read_planes(unit), true), 1)
            << dump(unit, unit.body);
      }
    }
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
