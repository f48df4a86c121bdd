// A branch that is the same at every site of a loop is taken once, before the loop, and each copy
// of the loop computes only its own arm.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "base/format.h"
#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/shared_loops.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"

namespace sorvel::kernel::lower {
namespace {

constexpr std::string_view states = R"(n = 80
port mode = 1
state t = 0
state sown = false
state u = for (i, j) in [n, n] { 0.0 }
state w = for i in 0..n { 1.0 * i }
state total = 0.0
drift(f, i) = if not sown then 0.5 * i else if mode == 1 then f[mod(i + 1, n)] else f[mod(i - 1, n)]
)";

/// A field sown by the first step and stepped by a stencil after it, chosen by a write's `if`.
constexpr std::string_view sown_by_the_first_step = R"(every none {
  t <- t + 1
  u <- if t == 0 then for (i, j) in [n, n] { 1.0 * i * i + j }
    else for (i, j) in [n, n] {
      if i == 0 or j == 0 or i == n - 1 or j == n - 1 then u[i, j]
      else u[i, j] + 0.2 * (u[i - 1, j] + u[i + 1, j] + u[i, j - 1] + u[i, j + 1] - 4.0 * u[i, j])
    }
})";

/// The same, as the choice inside the comprehension, and a Laplacian as a function.
constexpr std::string_view sown_at_each_site =
    R"(laplacian(f, i, j) = if i == 0 or j == 0 or i == n - 1 or j == n - 1 then 0.0
  else f[i - 1, j] + f[i + 1, j] + f[i, j - 1] + f[i, j + 1] - 4.0 * f[i, j]
every none {
  t <- t + 1
  u <- for (i, j) in [n, n] { if t == 0 then 1.0 * i * j else u[i, j] + 0.2 * laplacian(u, i, j) }
})";

/// The choice in one clause of a comprehension.
constexpr std::string_view in_a_clause = R"(every none {
  w <- for i in 0..n {
    in 0..1 { 0.0 }
    in 1..n { if t < 2 then w[i - 1] + w[i] else w[i] * 0.5 }
  }
})";

/// The loops of a block, `!` after one that checks, its scratch planes, and its branches that hold
/// either, with their arms.
std::string outline(const Block& block) {
  std::string text;
  for (const Stmt& statement : block) {
    std::string word;
    if (const auto* branch = statement.as<stmt::If>()) {
      std::string then = outline(branch->then);
      std::string otherwise = outline(branch->otherwise);
      if (!then.empty() || !otherwise.empty()) word = "if(" + then + " | " + otherwise + ")";
    } else if (is_map_form(statement) || statement.as<stmt::For>()) {
      word = holds<stmt::Check>(statement) ? "loop!" : "loop";
    } else if (statement.as<stmt::Alloc>()) {
      word = "alloc";
    }
    if (!word.empty()) text += text.empty() ? word : " " + word;
  }
  return text;
}

TEST(Unswitch, AConditionTheSameAtEverySiteIsTestedOnceAndEachLoopComputesOnlyItsArm) {
  struct Case {
    std::string_view update;
    std::string_view outline;
    std::string_view tiled = {};  ///< On wasm, which sums a tile at a time, where that differs.
  };
  const Case cases[] = {
      // No scratch: each arm's loop writes the port's buffer, and only the stencil's reads check.
      {sown_by_the_first_step, "if(loop | loop!)"},
      // In a function, nested under a second condition on a port.
      {"every none {\n sown <- true\n w <- for i in 0..n { drift(w, i) }\n}",
       "if(if(loop | loop!) | if(loop | loop!))"},
      {in_a_clause, "loop if(loop! | loop)"},
      // Arms whose boxes are known only as the step runs, as those of clauses and those of a
      // port's size are, each compute straight into the port's buffer too.
      {"every none {\n t <- t + 1\n w <- if t == 0 then for i in 0..n { 0.5 * i } else for i in "
       "0..n {\n  in 0..1 { w[i] }\n  in 1..n { w[i - 1] + w[i] }\n }\n}",
       "if(loop | loop! loop!)"},
      {"port size = 30\nevery none {\n t <- t + 1\n w <- if t == 0 then for i in 0..size { 0.5 * i "
       "} else for i in 0..size { w[clamp(i - 1, [0, size - 1])] + w[i] }\n}",
       "if(loop | loop!)"},
      {"every none {\n w <- if mode == 1 then for i in 0..n {\n  in 0..1 { 0.0 }\n  in 1..n { w[i "
       "- "
       "1] }\n } else for i in 0..n {\n  in 0..n - 1 { w[i + 1] }\n  in n - 1..n { 0.0 }\n }\n}",
       "if(loop loop! | loop! loop)"},
      // A sum that a step writes as one number, spelled as a serial loop by its fusion; over more
      // sites than a tile, or sites known only as the step runs, wasm sums a tile at a time.
      {"every none { total <- sum(for i in 0..n { if mode == 1 then w[i] * w[i] else w[i] }) }",
       "if(loop | loop)"},
      {"port size = 30\nevery none { total <- sum(for i in 0..size { if mode == 1 then w[i] * w[i] "
       "else w[i] }) }",
       "if(loop | loop)", "alloc if(loop | loop)"},
      // A condition that reads the site stays a select, and so does a clamp's order of bounds,
      // whose arms cost the same.
      {"every none { w <- for i in 0..n { if i == 0 then w[i] else w[i - 1] } }", "loop!"},
      {"every none { w <- for i in 0..n { w[clamp(i - 1, [0, n - 1])] } }", "loop!"},
  };
  for (const auto& [update, untiled, tiled] : cases) {
    std::string text = base::format("{}{}\n", states, update);
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      Unit unit = Lowered(text).batch(target).value();
      std::string seen;
      ASSERT_TRUE(prepare(unit, target, [&](std::string_view pass, const Unit& after) {
        if (pass == "unswitch") seen = outline(after.body);
      }));
      std::string_view expected = target == Target::Wasm && !tiled.empty() ? tiled : untiled;
      EXPECT_EQ(seen, expected) << spec::target_name(target) << "\n" << update;
    }
  }
}

/// The checks that a site read names a site of its field's box that stand outside every loop, as
/// those at the corners of a loop's box do.
int corner_checks(const Block& block) {
  int count = 0;
  for (const Stmt& statement : block) {
    if (const auto* check = statement.as<stmt::Check>()) count += check->code == FailCode::SiteRead;
    if (is_map_form(statement) || statement.as<stmt::For>()) continue;
    for (const Block* inner : blocks(statement)) count += corner_checks(*inner);
  }
  return count;
}

TEST(Unswitch, TheReadsThatTheConditionGuardedAreCheckedAtTheCornersOfTheLoopOfTheirArm) {
  for (std::string_view update : {sown_by_the_first_step, sown_at_each_site}) {
    std::string text = base::format("{}{}\n", states, update);
    // Bytecode and wasm take `u` to hold the box that the step writes, whose corners are constants.
    for (Target target : {Target::C}) {
      Unit unit = Lowered(text).batch(target).value();
      int unswitched = -1;
      int proven = -1;
      ASSERT_TRUE(prepare(unit, target, [&](std::string_view pass, const Unit& after) {
        if (pass == "unswitch") unswitched = corner_checks(after.body);
        if (pass == "prove_rings") proven = corner_checks(after.body);
      }));
      // The read of the site itself, at the corners of its plane: two for each axis.
      EXPECT_EQ(proven - unswitched, 4) << spec::target_name(target) << "\n"
                                        << dump(unit, unit.body);
    }
  }
}

/// The body's registers that name a part of a port, and those of them defined inside a branch.
std::pair<int, int> port_parts(const Unit& unit, const Block& block, bool in_branch = false) {
  std::pair<int, int> count;
  for (const Stmt& statement : block) {
    const auto* let = statement.as<stmt::Let>();
    auto port = let ? unit.exprs.as<ex::Port>(let->value) : std::nullopt;
    if (port && !port->site) ++(in_branch ? count.second : count.first);
    for (const Block* inner : blocks(statement)) {
      auto [outside, inside] = port_parts(unit, *inner, in_branch || statement.as<stmt::If>());
      count.first += outside, count.second += inside;
    }
  }
  return count;
}

TEST(Unswitch, TheArmThatAloneReadsAPortReadsItsNeighboursFromTheBaseOfEachRow) {
  for (std::string_view update : {sown_by_the_first_step, sown_at_each_site}) {
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      Unit unit = Lowered(base::format("{}{}\n", states, update)).batch(target).value();
      ASSERT_TRUE(prepare(unit, target));
      // `t`, the plane of `u` and the buffer that the step writes, all named as the step begins;
      // `u` is taken to hold the box that the step writes, so its neighbours lie at offsets that
      // are constants.
      std::string text = dump(unit, unit.body);
      EXPECT_EQ(port_parts(unit, unit.body), std::pair(3, 0)) << text;
      EXPECT_THAT(text, testing::HasSubstr("Let row_base#")) << text;
      EXPECT_THAT(text,
                  testing::ContainsRegex(R"(Bin\(IAdd, Bin\(IAdd, R\([0-9]+\), I\(-80\)\), R)"))
          << text;
    }
  }
}

TEST(Unswitch, TheLoopsOfEachArmAreSharedOutAsTheLoopWas) {
  for (std::string_view update : {sown_by_the_first_step, in_a_clause}) {
    Unit unit = Lowered(base::format("{}{}\n", states, update)).batch(Target::Wasm).value();
    ASSERT_TRUE(prepare(unit, Target::Wasm));
    SharedLoops shared = shared_loops(unit);
    std::set<std::size_t> arms;
    for (const LoopPlace& place : shared.statements) {
      if (place.size() == 3) arms.insert(place[1]);  // The branch, its arm, the loop.
    }
    EXPECT_THAT(arms, testing::ElementsAre(0, 1)) << dump(unit, unit.body);
  }
}

/// States sown by their first step, and the derived fields that the later steps read.
constexpr std::string_view sown_states = R"(n = 12
state t = 0
state p = for i in 0..1 { vec(0.0, 0.0) }
state v = for i in 0..1 { vec(0.0, 0.0) }
state u = for i in 0..1 { 0.0 }
w = for i in 0..n { 1.0 * i }
tension = for i in 0..n { p[mod(i + 1, n)] - p[i] }
flux = for i in 0..n + 1 {
  in 0..1 { 0.0 }
  in n..n + 1 { 0.0 }
  in 1..n { u[i - 1] - u[i] }
}
)";

TEST(Unswitch, TheWorkThatOnlyTheSowingArmReadsIsDoneInThatArm) {
  struct Case {
    std::string_view update;
    std::string_view outline;
    bool on_c = true;  ///< The emitted C selects between sums of fields at each site.
  };
  const Case cases[] = {
      // Two fields of vectors, each under its own branch on the counter: the second's later arm
      // reads a derived field of the first, which stays before both, as every later step reads
      // it and both later arms can fail.
      {R"(every none {
  t <- t + 1
  p <- if t == 0 then for i in 0..n { vec(cos(0.5 * i), w[i]) }
    else for i in 0..n { p[i] + v[i] }
  v <- if t == 0 then for x in w { vec(x, 2.0 * x) }
    else for i in 0..n { v[i] + tension[i] - tension[mod(i - 1, n)] }
})",
       "alloc alloc alloc loop! if(loop! | loop!) if(loop | loop!)"},
      // A derived field of clauses, whose checks stand between the first arm and its branch.
      {R"(every none {
  t <- t + 1
  u <- if t == 0 then for i in 0..n { w[i] } else for i in 0..n { u[i] + flux[i] - flux[i + 1] }
})",
       "if(alloc loop loop! | alloc loop loop loop! loop!)"},
      // Arithmetic on fields.
      {R"(every none {
  t <- t + 1
  u <- if t == 0 then 2.0 * w + w else u + for i in 0..n { flux[i] }
})",
       "if(loop | alloc loop loop loop! loop!)", false},
  };
  for (const auto& [update, expected, on_c] : cases) {
    for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
      if (target == Target::C && !on_c) continue;
      Unit unit = Lowered(base::format("{}{}\n", sown_states, update)).batch(target).value();
      std::string seen;
      ASSERT_TRUE(prepare(unit, target, [&](std::string_view pass, const Unit& after) {
        if (pass == "unswitch") seen = outline(after.body);
      }));
      EXPECT_EQ(seen, expected) << spec::target_name(target) << "\n" << update;
    }
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
