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

/// The additions to a fold's accumulator in the copies of loops that run where the host found the
/// planes in their spans, plain and checked.
struct SpannedAdditions {
  int plain = 0;
  int checked = 0;
  int checked_anywhere = 0;  ///< In any copy, or where no copy stands.
  /// Checked additions of any Ints in those copies, as a later loop makes of the scan's values.
  int checked_others = 0;
  int branches = 0;  ///< That test the spans.
};

SpannedAdditions additions_where_spanned(const Unit& unit) {
  auto accumulates = [&](Reg reg) { return unit.reg(reg).name.starts_with("acc"); };
  SpannedAdditions found;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* ring = statement.as<stmt::Ring>();
    found.checked_anywhere += ring && ring->op == RingOp::Add && accumulates(ring->reg);
    const auto* branch = statement.as<stmt::If>();
    if (!branch || !tests_spans(unit, branch->condition)) return;
    ++found.branches;
    for_each_statement(branch->then, [&](const Stmt& inner) {
      const auto* checked = inner.as<stmt::Ring>();
      bool adds = checked && checked->op == RingOp::Add;
      std::optional<Reg> plain = plainly_added_to(unit, inner);
      found.checked += adds && accumulates(checked->reg);
      found.checked_others += adds && !accumulates(checked->reg);
      found.plain += plain && accumulates(*plain);
    });
  });
  return found;
}

TEST(Scans, AScanOfTermsInAKeptSpanAddsPlainlyWhereItsPassesKeepEveryPartialSumInTheCarrier) {
  // On one thread the copy of the scan for where the planes lie in their spans adds plainly, and so
  // does the copy of the update that reads its values, which shares its arm; on several, a scan
  // that runs in parts does so as the checked copy, whose first pass adds plainly, and the update
  // after it keeps its two copies.
  const bool shares = platform::os::usable_cores() > 1;
  struct Case {
    std::string_view scan;
    bool plain;
    bool in_parts;  ///< On several threads.
  };
  const Case cases[] = {
      // The running count of a rod of states in [0, 2], written out and through a function.
      {"fold c := 0 for i in 0..n : { max_iter: n } { c + cells[i] }", true, true},
      {"fold c := 0 for i in 0..n : { max_iter: n } { cells[i] + c }", true, true},
      {"running(cells, n)", true, true},
      // A running count of a plate by rows, of each row's ends: two additions a pass.
      {"fold c := 0 for i in 0..n : { max_iter: n } { c + board[i, 0] + board[i, m - 1] }", true,
       false},
      // Each term lies below 2⁶², but four of them may not.
      {"fold c := 0 for i in 0..n : { max_iter: n } { c + wide[i] }", false, true},
  };
  for (auto [scan, plain, in_parts] : cases) {
    SCOPED_TRACE(scan);
    std::string text = base::format(R"(n = 4096
m = 30
running(f, k) = fold c := 0 for i in 0..k : {{ max_iter: k }} {{ c + f[i] }}
state cells = for i in 0..n {{ mod(i * i * 7 + i, 3) }}
state wide = for i in 0..n {{ mod(i, 4611686018427387904) }}
state board = for (i, j) in [n, m] {{ mod(i * j, 3) }}
every none {{
  rank := {}
  cells <- for i in 0..n {{ mod(cells[i] + rank[i], 3) }}
  wide <- for i in 0..n {{ mod(wide[i] + rank[i], 4611686018427387904) }}
  board <- for (i, j) in [n, m] {{ mod(board[i, j] + j, 3) }}
}}
)",
                                    scan);
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      SCOPED_TRACE(spec::target_name(target));
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target));
      SpannedAdditions added = additions_where_spanned(unit);
      EXPECT_EQ(scans_in_parts(unit), shares && in_parts) << dump(unit, unit.body);
      if (scans_in_parts(unit)) {
        EXPECT_EQ(added.checked_anywhere, 1) << dump(unit, unit.body);
        if (plain) {
          // The update after the scan keeps its copy for where the planes lie in their spans.
          EXPECT_GT(added.branches, 0) << dump(unit, unit.body);
          EXPECT_EQ(added.checked_others, 0) << dump(unit, unit.body);
        }
      } else if (plain) {
        EXPECT_GT(added.plain, 0) << dump(unit, unit.body);
        EXPECT_EQ(added.checked, 0) << dump(unit, unit.body);
        // The update reads each stored partial sum within the span that the scan gave it.
        EXPECT_EQ(added.checked_others, 0) << dump(unit, unit.body);
      } else {
        EXPECT_EQ(added.plain, 0) << dump(unit, unit.body);
        EXPECT_EQ(added.checked_anywhere, 1) << dump(unit, unit.body);
      }
    }
  }
}

/// Of the loops that store to a field that the step writes and add to a fold's accumulator, as a
/// loop that walks a scan beside its reader does: how many there are, and how many of them load a
/// sample of a scratch plane, and store one.
struct Readers {
  int scanning = 0;
  int loading = 0;
  int storing = 0;
};

Readers readers_of_scans(const Unit& unit) {
  RegSet scratch;
  RegSet written;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    if (const auto* alloc = statement.as<stmt::Alloc>()) scratch.insert(alloc->reg);
    const auto* let = statement.as<stmt::Let>();
    auto port = let ? unit.exprs.as<ex::Port>(let->value) : std::nullopt;
    if (port && port->part == PortPart::OutPlane) written.insert(let->reg);
  });
  auto plane_of = [&](Ex plane) {
    auto read = unit.exprs.as<ex::R>(plane);
    return read ? std::optional(read->reg) : std::nullopt;
  };
  Readers found;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* loop = statement.as<stmt::For>();
    if (!loop) return;
    bool writes = false;
    bool loads = false;
    bool stores = false;
    bool scans = false;
    visit_within(statement, [&](const Stmt& inner) {
      if (const auto* store = inner.as<stmt::Store>()) {
        std::optional<Reg> plane = plane_of(store->plane);
        writes = writes || (plane && written.contains(*plane));
        stores = stores || (plane && scratch.contains(*plane));
      }
      const auto* assign = inner.as<stmt::Assign>();
      scans = scans || (assign && unit.reg(assign->reg).name.starts_with("acc"));
      for (Ex expression : expressions(inner)) {
        loads = loads || any_expression(unit.exprs, expression, [&](Ex each) {
                  auto load = unit.exprs.as<ex::Load>(each);
                  std::optional<Reg> plane = load ? plane_of(load->plane) : std::nullopt;
                  return plane && scratch.contains(*plane);
                });
      }
    });
    if (!writes || !scans) return;
    ++found.scanning;
    found.loading += loads;
    found.storing += stores;
  });
  return found;
}

TEST(Scans, AScanReadAtEachPassOfTheLoopAfterItWalksBesideItOnOneThread) {
  // On one thread the scan's partial passes to its reader in a register; on several, the reader's
  // sites are shared out and the scan runs apart.
  const bool shares = platform::os::usable_cores() > 1;
  struct Case {
    std::string_view scan;
    std::string_view read;
    bool joins;
    bool stored;  ///< The partials are still stored, for a reader after the joined loop.
    std::string_view after = "";
    /// It joins on several threads too: a scan of Reals keeps one, beside a light reader.
    bool on_several = false;
  };
  const Case cases[] = {
      // The partial before the site, of a count written out and through a function, and after it.
      {"fold c := 0 for i in 0..n : { max_iter: n } { c + cells[i] }", "rank[i]", true, false},
      {"running(cells, n)", "rank[i + 1]", true, false},
      // A running sum of Reals keeps its order in the joined loop.
      {"fold c := 0.0 for i in 0..n : { max_iter: n } { c + rod[i] }", "floor(rank[i])", true,
       false, "", true},
      // A loop after the joined one reads the partials too, and a value after it.
      {"fold c := 0 for i in 0..n : { max_iter: n } { c + cells[i] }", "rank[i]", true, true,
       "back <- for i in 0..8 { rank[i * 500] }"},
      {"fold c := 0 for i in 0..n : { max_iter: n } { c + cells[i] }", "rank[i]", false, true,
       "last <- rank[n - 7]"},
      // The partial of two sites before, and the whole count at every site.
      {"fold c := 0 for i in 0..n : { max_iter: n } { c + cells[i] }", "rank[max(i - 1, 0)]", false,
       true},
      {"fold c := 0 for i in 0..n : { max_iter: n } { c + cells[i] }", "rank[n]", false, true},
  };
  for (auto [scan, read, joins, stored, after, on_several] : cases) {
    SCOPED_TRACE(std::string(scan) + " / " + std::string(read));
    std::string text = base::format(R"(n = 4096
running(f, k) = fold c := 0 for i in 0..k : {{ max_iter: k }} {{ c + f[i] }}
state t = 0
state cells = for i in 0..n {{ mod(i * i * 7 + i, 3) }}
state rod = for i in 0..n {{ 0.001 * i }}
state last = 0
state back = for i in 0..8 {{ 0 }}
every none {{
  rank := {}
  cells <- for i in 0..n {{ mod(cells[i] + {} + t, 3) }}
  t <- t + 1
  {}
}}
)",
                                    scan, read, after);
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      SCOPED_TRACE(spec::target_name(target));
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target));
      Readers found = readers_of_scans(unit);
      bool joined = joins && (!shares || on_several);
      EXPECT_EQ(found.scanning > 0, joined) << dump(unit, unit.body);
      // The joined loop takes each partial from the register, and stores it only for a later
      // reader.
      EXPECT_EQ(found.loading, 0) << dump(unit, unit.body);
      if (joined) {
        EXPECT_EQ(found.storing > 0, stored) << dump(unit, unit.body);
      }
    }
  }
}

TEST(Scans, AScanOfRealsWalksBesideALightReaderOnSeveralThreadsToo) {
  // A scan of Reals keeps one thread wherever it runs; on several, a reader whose work is light
  // beside it walks with it, and one that calls the library keeps its loop and its shares. The
  // scans of Ints, which run in parts there, are above.
  const bool shares = platform::os::usable_cores() > 1;
  struct Case {
    std::string_view scan;
    std::string_view read;
    bool on_several;
  };
  const Case cases[] = {
      // A filter of the rod from its left end, written out and through a function, and a running
      // sum read inside a larger expression.
      {"fold m := 0.0 for i in 0..n : { max_iter: n } { 0.95 * m + 0.05 * rod[i] }",
       "rod[i] + 0.1 * (trail[i] - rod[i])", true},
      {"filtered(rod, n)", "rod[i] + 0.1 * (trail[i + 1] - rod[i])", true},
      {"fold c := 0.0 for i in 0..n : { max_iter: n } { c + rod[i] }",
       "max(0.5 * rod[i], 0.001 * trail[i])", true},
      // Readers that call the library at each site.
      {"fold m := 0.0 for i in 0..n : { max_iter: n } { 0.95 * m + 0.05 * rod[i] }",
       "rod[i] + 0.01 * sin(trail[i])", false},
      {"filtered(rod, n)", "rod[i] + 0.01 * exp(-trail[i + 1])", false},
  };
  for (auto [scan, read, on_several] : cases) {
    SCOPED_TRACE(std::string(scan) + " / " + std::string(read));
    std::string text = base::format(R"(n = 4096
filtered(f, k) = fold m := 0.0 for i in 0..k : {{ max_iter: k }} {{ 0.95 * m + 0.05 * f[i] }}
state rod = for i in 0..n {{ 0.001 * i }}
every none {{
  trail := {}
  rod <- for i in 0..n {{ {} }}
}}
)",
                                    scan, read);
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      SCOPED_TRACE(spec::target_name(target));
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target));
      Readers found = readers_of_scans(unit);
      EXPECT_EQ(found.scanning > 0, !shares || on_several) << dump(unit, unit.body);
      EXPECT_EQ(found.loading, 0) << dump(unit, unit.body);
    }
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
