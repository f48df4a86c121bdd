// The folds of a short map, walked once beside a field that the same batch steps: the field's loop
// shared out over threads, and the walk in parts where its counts do not hang on their order.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/os/pool.h"
#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/shared_loops.h"
#include "sorvel/kernel/lower/tile_reductions.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"

namespace sorvel::kernel::lower {
namespace {

/// Whether some shared loop of the unit stores to a written field's buffer at the site that it
/// steps, as the loop of a field's update does, and not only a few sites that stand alone.
bool shares_a_field(const Unit& unit) {
  SharedLoops shared = shared_loops(unit);
  RegSet buffers = written_buffers(unit);
  return std::ranges::any_of(shared.statements, [&](const LoopPlace& place) {
    const stmt::For& loop = shared_loop(unit.body, place);
    return any_statement(loop.body, [&](const Stmt& statement) {
      const auto* store = statement.as<stmt::Store>();
      auto fixed_site = store ? unit.exprs.as<ex::I>(store->index) : std::nullopt;
      auto buffer = store ? unit.exprs.as<ex::R>(store->plane) : std::nullopt;
      return buffer && buffers.contains(buffer->reg) && !fixed_site;
    });
  });
}

TEST(SharedFolds, TheWalkOfAShortMapsFoldsRunsInPartsBesideTheFieldThatTheBatchSteps) {
  struct Case {
    std::string_view update;
    bool in_parts;  ///< Whether the fold's answer is the same however its passes are grouped.
  };
  const Case cases[] = {
      // Counts of a plate's sites at or above each of eight levels.
      {"levels <- for b in 0..8 { sum(for (i, j) in [n, n] { if u[i, j] >= 0.125 * b then 1 else "
       "0 }) }",
       true},
      // The same count, by a function of the field and the level.
      {"levels <- for b in 0..8 { above(u, 0.1 * b + 0.2) }", true},
      // A histogram of the plate's rows by a List of the bins' edges.
      {"hist <- for b in 0..4 { sum(for (i, j) in [n, n] { if u[i, j] >= bins[b] and u[i, j] < "
       "bins[b + 1] then 1 else 0 }) }",
       true},
      // Sums of powers, whose Reals add in order: the field is still shared, and the sums whole.
      {"powers <- for k in 0..4 { sum(for (i, j) in [n, n] { u[i, j] ^ k }) }", false},
      // A List of single values, written site by site.
      {"pair <- [total, 2.0 * total + 1.0]", false},
  };
  // A process of one thread keeps every fold whole, where its parts would only add work.
  const bool shares = platform::os::usable_cores() > 1;
  for (auto [update, in_parts] : cases) {
    SCOPED_TRACE(update);
    std::string text = base::format(R"(n = 160
state u = for (i, j) in [n, n] {{ 0.001 * mod(i * i * 31 + j * j * 17 + i * j, 1000) }}
bins = [0.0, 0.2, 0.45, 0.7, 1.01]
above(f, c) = sum(for x in f {{ if x >= c then 1 else 0 }})
state levels = for b in 0..8 {{ 0 }}
state hist = for b in 0..4 {{ 0 }}
state powers = for k in 0..4 {{ 0.0 }}
state pair = [0.0, 0.0]
state total = 1.5
every none {{
  u <- for (i, j) in [n, n] {{
    u[i, j] + 0.2 * (u[mod(i - 1, n), j] + u[mod(i + 1, n), j] + u[i, mod(j - 1, n)] + u[i, mod(j + 1, n)] - 4.0 * u[i, j])
  }}
  {}
}}
)",
                                    update);
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      SCOPED_TRACE(spec::target_name(target));
      Unit unit = Lowered(text).batch(target).value();
      ASSERT_TRUE(prepare(unit, target));
      EXPECT_TRUE(shares_a_field(unit)) << dump(unit, unit.body);
      EXPECT_EQ(folds_in_parts(unit), in_parts && shares) << dump(unit, unit.body);
    }
  }
}

TEST(SharedFolds, AnUpdateAfterAFoldInPartsTakesTheSitesOfItsParts) {
  // One thread keeps every fold whole; the update takes the same blocks all the same.
  const bool shares = platform::os::usable_cores() > 1;
  struct Case {
    std::string_view fold;
    std::int64_t sites;
    std::uint64_t block;      ///< The passes of each share's blocks of the update.
    bool sums_reals = false;  ///< On one core the update then walks with the sum, unshared.
  };
  const Case cases[] = {
      // A count of a rod of two strips, of 196 and of 274, the last a part of two strips.
      {"sum(for x in u { if x < 0.5 then 1 else 0 })", 1000, 512},
      {"sum(for x in u { if x < 0.5 then 1 else 0 })", 100000, 512},
      {"sum(for x in u { if x > 0.0 then 3 else -1 })", 140001, 1024},
      // A largest value through a function, on a rod of whole strips.
      {"largest(u)", 131072, 512},
      // A Real sum keeps one thread and its order, and the update its blocks of lanes.
      {"sum(u)", 100000, 8, true},
  };
  for (auto [fold, sites, block, sums_reals] : cases) {
    SCOPED_TRACE(base::format("{} over {}", fold, sites));
    std::string text = base::format(R"(state u = for i in 0..{0} {{ sin(0.37 * i) }}
state folded = {2}
largest(f) = max(for x in f {{ x * x }})
every none {{
  folded <- {1}
  u <- for i in 0..{0} {{ u[i] + 0.001 * cos(0.5 * i) }}
}}
)",
                                    sites, fold, fold.starts_with("sum(for") ? "0" : "0.0");
    Unit unit = Lowered(text).batch(Target::Wasm).value();
    ASSERT_TRUE(prepare(unit, Target::Wasm));
    SharedLoops shared = shared_loops(unit);
    if (sums_reals && !shares) {
      EXPECT_TRUE(shared.statements.empty()) << dump(unit, unit.body);
      continue;
    }
    ASSERT_FALSE(shared.statements.empty()) << dump(unit, unit.body);
    // The update is the last shared loop; the fold's parts, where it has them, the one before.
    EXPECT_EQ(shared.share_blocks.back(), block) << dump(unit, unit.body);
    bool strips = block > largest_share_block;
    EXPECT_EQ(folds_in_parts(unit), shares && strips) << dump(unit, unit.body);
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
