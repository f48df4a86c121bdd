// The written fields that a step updates in the planes that it reads.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/shared_loops.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"
#include "tests/lowering/optimised.h"

namespace sorvel::kernel::lower {
namespace {

using testing::ElementsAreArray;

std::vector<std::string> in_place_ports(const Unit& unit) {
  std::vector<std::string> names;
  for (const PortSlot& port : unit.ports) {
    if (port.in_place) names.push_back(port.name);
  }
  return names;
}

TEST(InPlace, AFieldReadOnlyAtTheSiteThatItsUpdateWritesIsWrittenInThePlanesThatItReads) {
  struct Case {
    std::string_view text;
    std::vector<std::string> in_place;
  };
  const std::vector<Case> cases = {
      // Particles turned back at the walls: each reads the other at its own site.
      {R"(state p = for i in 0..6 { vec(0.2 * i, 0.9 - 0.1 * i) }
state v = for i in 0..6 { vec(0.3, -0.4) }
every none {
  v <- for i in 0..6 {
    q := p[i] + 0.5 * v[i]
    vec(if (0 of q) > 1.0 then -(0 of v[i]) else 0 of v[i], if (1 of q) < 0.0 then -(1 of v[i]) else 1 of v[i])
  }
  p <- for i in 0..6 { p[i] + 0.5 * v[i] }
})",
       {"p", "v"}},
      // A masked update of a plate, by the row-major position of the site.
      {R"(state u = for (i, j) in [4, 5] { 1.0 * i - 0.5 * j }
mask = for (i, j) in [4, 5] { mod(i + j, 3) == 0 }
every none { u <- for (i, j) in [4, 5] { if mask[i, j] then 0.5 * u[i, j] else u[i, j] } })",
       {"u"}},
      // An Int sum of a sample may leave the carrier at any site, and so may a division by one
      // reach 0.
      {R"(state k = for i in 0..8 { i }
every none { k <- for i in 0..8 { if k[i] > 3 then k[i] - 3 else k[i] + 1 } })",
       {}},
      // A neighbour's read keeps the field whole, and the field beside it too, as a run of many
      // steps writes two buffers of it in turn.
      {R"(state a = for i in 0..6 { 1.0 * i }
state b = for i in 0..6 { 2.0 }
every none {
  a <- for i in 0..6 { a[i] + 1.0 }
  b <- for i in 0..6 { b[i] + a[mod(i + 1, 6)] }
})",
       {}},
      {R"(state k = for i in 0..4 { 2 - i }
every none { k <- for i in 0..4 { div(8, k[i]) } })",
       {}},
      // A read under the `if` of a rim, which the lowering guards and clamps.
      {R"(n = 6
state t = 0.0
state u = for (i, j) in [n, n] { 0.0 }
rim(i, j) = i == 0 or j == 0 or i == n - 1 or j == n - 1
every none { u <- for (i, j) in [n, n] { if rim(i, j) then sin(t + 0.1 * i) else u[i, j] } })",
       {"u"}},
      // `clamp` and `mod` of the site's own coordinates, which its box keeps idle, in two axes
      // and in one.
      {R"(state w = for (i, j) in [5, 4] { 1.0 * i - j }
every none {
  w <- for (i, j) in [5, 4] { if j == 3 then 0.5 * w[mod(i, 5), j] else w[i, clamp(j, [0, 3])] }
})",
       {"w"}},
      {R"(state w = for i in 0..7 { 1.0 * i }
every none { w <- for i in 0..7 { if i > 4 then 2.0 * w[clamp(i, [0, 6])] else w[mod(i, 7)] } })",
       {"w"}},
      // A clamp that moves a site's read to another site keeps the field whole.
      {R"(state w = for i in 0..7 { 1.0 * i }
every none { w <- for i in 0..7 { w[clamp(i, [1, 5])] } })",
       {}},
      // Other readers of the batch that read every site before the update stores it: a count
      // that the lowering puts after the update, through a function, whose checked product the
      // update then follows too; a sum of squares that the update reads; a derived field at the
      // site that two updates read.
      {R"(n = 2000
state u = for i in 0..n { 0.0005 * i }
state low = 0.0
state high = 1.0
below(f, m) = sum(for x in f { if x < m then 1 else 0 })
every none {
  middle := 0.5 * (low + high)
  low <- if 2 * below(u, middle) < n then middle else low
  high <- if 2 * below(u, middle) < n then high else middle
  u <- for i in 0..n { u[i] + 0.001 * sin(0.5 * i) }
})",
       {"u"}},
      {R"(state r = for i in 0..900 { 1.0 * i }
every none {
  norm := sqrt(sum(for x in r { x * x }))
  r <- for i in 0..900 { r[i] / norm }
})",
       {"r"}},
      {R"(state a = for i in 0..8 { 0.1 * i }
state b = for i in 0..8 { 1.0 }
every none {
  e := for i in 0..8 { a[i] * a[i] - b[i] }
  a <- for i in 0..8 { a[i] - 0.05 * e[i] }
  b <- for i in 0..8 { b[i] + 0.02 * e[i] }
})",
       {"a", "b"}},
      // Each update reads the other field at the next site, so neither may store before the
      // other has read; nor may an update whose own addition may fail store before the count.
      {R"(state c = for i in 0..6 { 1.0 * i }
state d = for i in 0..6 { 0.5 }
every none {
  c <- for i in 0..6 { c[i] + 0.1 * d[mod(i + 1, 6)] }
  d <- for i in 0..6 { d[i] - 0.1 * c[mod(i + 1, 6)] }
})",
       {}},
      {R"(state k = for i in 0..900 { i }
state held = 0
every none {
  held <- sum(for x in k { if x > 2 then 1 else 0 })
  k <- for i in 0..900 { k[i] + 1 }
})",
       {}},
      // A mean of a selection checks its count after the walk that adds it up, which the update
      // then joins, so the update keeps its buffers; a mean of the whole field checks nothing.
      {R"(state s = for i in 0..900 { 1.0 + 0.001 * i }
state r = for i in 0..900 { 0.0001 * mod(i * 37, 101) }
state m = 0.0
every none {
  s <- s * (1.0 - r)
  m <- mean(s[r > 0.005])
})",
       {}},
      {R"(state s = for i in 0..900 { 1.0 + 0.001 * i }
state m = 0.0
every none {
  s <- s * 0.99
  m <- mean(s)
})",
       {"s"}},
  };
  for (const Case& shape : cases) {
    Lowered lowered(shape.text);
    Unit unit = lowered.batch(Target::Wasm).value();
    ASSERT_TRUE(prepare(unit, Target::Wasm));
    EXPECT_THAT(in_place_ports(unit), ElementsAreArray(shape.in_place)) << shape.text << "\n"
                                                                        << dump(unit, unit.body);
  }
}

/// Whether a loop in the block runs over the middle of a row, apart from its rim, and stores
/// nothing there.
bool middle_stores_nothing(const Unit& unit, const Block& block) {
  return any_statement(block, [&](const Stmt& statement) {
    const auto* loop = statement.as<stmt::For>();
    auto start = loop ? unit.exprs.as<ex::R>(loop->lower) : std::nullopt;
    return start && unit.reg(start->reg).name == "row_middle" && !holds<stmt::Store>(statement);
  });
}

/// Whether the block stores a sample that it has loaded, unchanged.
bool stores_a_load(const Unit& unit, const Block& block) {
  std::unordered_map<Reg, Ex> lets;
  for_each_statement(block, [&](const Stmt& statement) {
    if (const auto* let = statement.as<stmt::Let>()) lets.emplace(let->reg, let->value);
  });
  return any_statement(block, [&](const Stmt& statement) {
    const auto* store = statement.as<stmt::Store>();
    if (!store) return false;
    Ex value = store->value;
    while (auto read = unit.exprs.as<ex::R>(value)) {
      auto found = lets.find(read->reg);
      if (found == lets.end()) break;
      value = found->second;
    }
    return unit.exprs.as<ex::Load>(value).has_value();
  });
}

TEST(InPlace, AnUpdateThatKeepsMostSitesStoresOnlyTheOthersAndWalksNoMiddle) {
  struct Case {
    std::string_view text;
    bool middle_idle;  ///< The middle of a row, apart from the rim, stores nothing.
  };
  const std::vector<Case> cases = {
      // The rim of a plate, chosen inline and by a function.
      {R"(state u = for (i, j) in [64, 48] { 0.0 }
every none {
  u <- for (i, j) in [64, 48] { if i == 0 or j == 47 or j == 0 or i == 63 then 1.0 * i else u[i, j] }
})",
       true},
      {R"(n = 64
state t = 0.0
state u = for (i, j) in [n, n] { 0.0 }
rim(i, j) = i == 0 or j == 0 or i == n - 1 or j == n - 1
every none { u <- for (i, j) in [n, n] { if rim(i, j) then sin(t + 0.01 * (i + j)) else u[i, j] } })",
       true},
      // Sites that a derived field of truths chooses: its truths pass to the update in registers,
      // so the middle is told apart as where the test is written inline.
      {R"(state u = for (i, j) in [40, 40] { 1.0 * j }
edge = for (i, j) in [40, 40] { i == 0 or j == 39 }
every none { u <- for (i, j) in [40, 40] { if not edge[i, j] then u[i, j] else 0.5 * j } })",
       true},
      // Sites that a state of truths chooses, which only a run tells apart.
      {R"(state u = for (i, j) in [40, 40] { 1.0 * j }
state edge = for (i, j) in [40, 40] { i == 0 or j == 39 }
every none { u <- for (i, j) in [40, 40] { if not edge[i, j] then u[i, j] else 0.5 * j } })",
       false},
  };
  for (const Case& shape : cases) {
    Lowered lowered(shape.text);
    Unit unit = lowered.batch(Target::Wasm).value();
    ASSERT_TRUE(prepare(unit, Target::Wasm));
    EXPECT_THAT(in_place_ports(unit), ElementsAreArray({std::string("u")})) << shape.text;
    EXPECT_FALSE(stores_a_load(unit, unit.body)) << shape.text << "\n" << dump(unit, unit.body);
    EXPECT_EQ(middle_stores_nothing(unit, unit.body), shape.middle_idle) << shape.text << "\n"
                                                                         << dump(unit, unit.body);
  }
}

TEST(InPlace, AFieldWrittenInPlaceAfterAFoldStoresItsSitesInVectorLanesWithNoTestOfOverlap) {
  // The store of the fold's answer between the two once made the optimiser read the buffer's
  // address afresh for the update, which it could not then tell from the one that it reads.
  const std::string_view batches[] = {
      "top := reduce best := 0 for i in 0..n { if u[i] > u[best] then i else best }\n"
      "u <- for i in 0..n { if i == top then 0.5 * u[i] else u[i] + 0.00001 }",
      "total := sum(u)\nu <- for i in 0..n { 0.9 * u[i] + 0.1 * total / n }",
      "high := max(for (i, j) in [m, m] { p[i, j] })\n"
      "p <- for (i, j) in [m, m] { p[i, j] / high }",
  };
  for (std::string_view batch : batches) {
    SCOPED_TRACE(batch);
    Lowered lowered(base::format(R"(n = 4096
m = 64
state u = for i in 0..n {{ 0.5 + 0.5 * sin(0.37 * i) }}
state p = for (i, j) in [m, m] {{ 1.0 + cos(0.1 * i) * sin(0.07 * j) }}
every none {{
  {}
}}
)",
                                 batch));
    Result<Unit> unit = lowered.batch(Target::Wasm);
    ASSERT_TRUE(unit) << unit.error();
    ASSERT_TRUE(prepare(*unit, Target::Wasm));
    ASSERT_TRUE(std::ranges::any_of(unit->ports, &PortSlot::in_place)) << dump(*unit, unit->body);
    // Shared over threads and alone, as a run of many steps.
    for (const SharedLoops& shared : {shared_loops(*unit), SharedLoops()}) {
      Result<platform::wasm::Bytes> module = module_of(*unit, shared);
      ASSERT_TRUE(module) << module.error();
      EXPECT_EQ(overlap_tests(*module), 0U) << dump(*unit, unit->body);
      EXPECT_GT(vector_instructions_in_loops(*module), 0U) << dump(*unit, unit->body);
    }
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
