// A field's update and a fold of the field beside it in one batch, walked as one loop: each site
// folded as the step found it and then written, where neither's result feeds the other.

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

/// The loops of the block, and of the arms of its branches, that store a field's sites or fold
/// them; a fold in parts, whose parts each walk a loop, counts once.
struct Walks {
  int loops = 0;
  int joined = 0;  ///< Those that store and fold at each pass, and walk no loop of their own.
};

void count_walks(const Unit& unit, const Block& block, Walks& walks) {
  for (const Stmt& statement : block) {
    if (const auto* branch = statement.as<stmt::If>()) {
      count_walks(unit, branch->then, walks);
      count_walks(unit, branch->otherwise, walks);
      continue;
    }
    const auto* loop = statement.as<stmt::For>();
    if (!loop) continue;
    ++walks.loops;
    bool stores = holds<stmt::Store, stmt::OutStore>(loop->body);
    bool folds = any_statement(loop->body, [&](const Stmt& inner) {
      const auto* assign = inner.as<stmt::Assign>();
      auto sum = assign ? unit.exprs.as<ex::Bin>(assign->value) : std::nullopt;
      auto so_far = sum ? unit.exprs.as<ex::R>(sum->left) : std::nullopt;
      return so_far && so_far->reg == assign->reg;
    });
    walks.joined += stores && folds && !holds<stmt::For>(loop->body);
  }
}

TEST(JoinedFolds, AnUpdateAndTheFoldBesideItWalkTheFieldOnce) {
  struct Case {
    std::string_view states;
    std::string_view writes;
    int loops;
    /// The loops where the process has several cores: a fold that runs in parts, and a map that
    /// calls the library, keep loops of their own, which the threads share.
    int loops_on_several_cores;
    /// Whether wasm walks the fold in tiles, each a loop that works out a strip of its terms in
    /// vector lanes and one that sums them, which no map joins.
    bool tiled_on_wasm = false;
    /// Whether the C text keeps them apart, as it does where the two walk the counts of two
    /// fields, or of a field and of the box that its comprehension states, whose boxes C does not
    /// test against each other.
    bool apart_in_c = false;
  };
  const Case cases[] = {
      // A swarm's mean speed of the particles that a second field tags, inline and through a
      // function: a Real sum and a count beside the update, which writes the speeds in place.
      {"state speed = for i in 0..n { 1.0 + 0.5 * sin(0.001 * i) }\n"
       "state rate = for i in 0..n { 0.0001 * mod(i * 37, 101) }\nstate tagged = 0.0",
       "speed <- speed * (1.0 - rate)\n  tagged <- mean(speed[rate > 0.005])", 1, 1},
      {"state speed = for i in 0..n { 1.0 + 0.5 * sin(0.001 * i) }\n"
       "state rate = for i in 0..n { 0.0001 * mod(i * 37, 101) }\nstate tagged = 0.0\n"
       "tagged_mean(s, r) = mean(s[r > 0.005])",
       "tagged <- tagged_mean(speed, rate)\n  speed <- speed * (1.0 - rate)", 1, 1},
      // A rod drawn toward a second field over the same axis, whose count the walk of the update
      // takes where the fold takes the rod's.
      {"state u = for i in 0..n { 0.001 * mod(i * 37, 997) }\n"
       "state ambient = for i in 0..n { 0.2 + 0.0003 * i }\nstate level = 0.0",
       "u <- u + 0.05 * (ambient - u)\n  level <- mean(u)", 1, 1, false, true},
      // A plate's mean through a function, the fold standing before the update.
      {"state p = for (i, j) in [30, 40] { 0.01 * mod(i * 7 + j * 3, 23) }\nstate level = 0.0\n"
       "average(f) = sum(f) / len(f)",
       "p <- p * 0.99 + 0.001\n  level <- average(p)", 1, 1},
      // A field of vectors and its mean speed, whose fold takes a root at each site.
      {"state vel = for i in 0..n { vec(0.01 * mod(i * 13, 29), 0.02 * mod(i * 7, 17)) }\n"
       "state mean_speed = 0.0",
       "vel <- vel * 0.98\n  mean_speed <- mean(norm(vel))", 1, 1, true},
      // A ring's diffusion, its neighbours by `mod`, beside the mean of its warm sites: the walk
      // is split at the ring's ends after it is joined.
      {"state u = for i in 0..n { if i > 900 and i < 1100 then 1.0 else 0.0 }\nstate warm = 0.0",
       "u <- for i in 0..n { u[i] + 0.2 * (u[mod(i - 1, n)] + u[mod(i + 1, n)] - 2.0 * u[i]) }\n"
       "  warm <- mean(u[u > 0.05])",
       1, 1, false, true},
      // A count alone runs in parts over the threads, and wasm counts in tiles.
      {"state u = for i in 0..n { 0.001 * mod(i * 37, 997) }\nstate warm = 0",
       "u <- u + 0.1 * (1.0 - u) * u\n  warm <- len(u[u > 0.25])", 1, 2, true},
      // A rod's hottest site of those below a half keeps a walk of its own, whose choices at each
      // site run in vector lanes where the walk stores nothing.
      {"state u = for i in 0..n { 0.001 * mod(i * 37, 997) }\nstate hottest = 0.0",
       "u <- u + 0.1 * (1.0 - u) * u\n  hottest <- max(u[u < 0.5])", 2, 2},
      // A map that calls `sin` at each site keeps the threads' shares of it.
      {"state u = for i in 0..n { 0.001 * mod(i * 37, 997) }\nstate total = 0.0",
       "u <- u + 0.01 * sin(u)\n  total <- sum(u)", 1, 2},
      // Both can fail, an Int update by its checked product and a checked Int sum, at sites that
      // the walks apart meet in another order.
      {"state c = for i in 0..n { mod(i * 37, 101) }\nstate total = 0",
       "c <- c * 3\n  total <- sum(c)", 2, 2},
  };
  bool several_cores = platform::os::usable_cores() > 1;
  for (const auto& [states, writes, loops, loops_on_several_cores, tiled_on_wasm, apart_in_c] :
       cases) {
    std::string text = base::format("n = 3000\n{}\nevery none {{\n  {}\n}}\n", states, writes);
    SCOPED_TRACE(text);
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      SCOPED_TRACE(spec::target_name(target));
      Unit unit = Lowered(text).batch(target).value();
      Walks walks;
      ASSERT_TRUE(prepare(unit, target, [&](std::string_view pass, const Unit& seen) {
        if (pass == "join_folds_to_maps") count_walks(seen, seen.body, walks);
      }));
      bool apart = (tiled_on_wasm && target == Target::Wasm) || (apart_in_c && target == Target::C);
      int expected = apart ? 2 : several_cores ? loops_on_several_cores : loops;
      EXPECT_EQ(walks.loops, expected) << dump(unit, unit.body);
      EXPECT_EQ(walks.joined, expected == 1 ? 1 : 0) << dump(unit, unit.body);
    }
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
