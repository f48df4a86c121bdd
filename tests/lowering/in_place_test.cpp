// The written fields that a step updates in the planes that it reads.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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
    // A row of new values worked out apart is stored from its scratch.
    auto sample = unit.exprs.as<ex::Load>(value);
    auto plane = sample ? unit.exprs.as<ex::R>(sample->plane) : std::nullopt;
    return sample && !(plane && unit.reg(plane->reg).name == "class_row");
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

/// Whether a loop of the block walks one class of its sites alone, from the first of each row.
bool walks_one_class(const Unit& unit, const Block& block) {
  return any_statement(block, [&](const Stmt& statement) {
    const auto* let = statement.as<stmt::Let>();
    return let && unit.reg(let->reg).name == "class_start";
  });
}

/// For each loop over rows that allocates rows of new values in each pass, the lengths of those.
std::vector<std::vector<std::int64_t>> rows_of_scratch(const Unit& unit) {
  std::vector<std::vector<std::int64_t>> loops;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* rows = statement.as<stmt::For>();
    if (!rows) return;
    std::vector<std::int64_t> lengths;
    for (const Stmt& inner : rows->body) {
      const auto* alloc = inner.as<stmt::Alloc>();
      auto length = alloc ? unit.exprs.as<ex::I>(alloc->count) : std::nullopt;
      if (length && unit.reg(alloc->reg).name == "class_row") lengths.push_back(length->value);
    }
    if (!lengths.empty()) loops.push_back(std::move(lengths));
  });
  return loops;
}

/// A document of fields that turns take, around a batch that changes `hue` through 0, 1, 2 and 3.
std::string turns_document(std::string_view batch) {
  return base::format(R"(k = 14
c = 8
m = 12
state hue = 0
state w = for (i, j) in [k, k] {{ 0.1 * mod(i * 5 + j * j, 9) }}
state h = for (i, j) in [k, k] {{ 0.0 }}
state q = for (i, j, l) in [c, c, c] {{ cos(0.5 * i + 0.2 * j) + 0.1 * l }}
state r = for i in 0..m {{ 1.0 * mod(i * i, 7) }}
state v = for (i, j) in [k, k] {{ vec(0.5 * i, 1.0 * mod(i * j, 5)) }}
state z = for (i, j) in [k, k] {{ mod(i * 7 + j * 3, 10) }}
relaxed(f, i) = 0.5 * (f[i - 1] + f[i + 1])
quartered(f, i, j) = 0.25 * (f[i - 1, j] + f[i + 1, j] + f[i, j - 1] + f[i, j + 1])
every none {{
  {}
  hue <- mod(hue + 1, 4)
}}
)",
                      batch);
}

TEST(InPlace, ATurnOfOneClassOfSitesIsWrittenInPlaceAndWalksThatClassAlone) {
  struct Case {
    std::string_view batch;
    std::vector<std::string> in_place;
    bool one_class;  ///< The turn walks the sites of its class alone.
  };
  // Each field's rim keeps its sites, and `hue` goes through 0, 1, 2 and 3.
  const std::vector<Case> cases = {
      // Three colours of a plate, and of a cube; a rod whose rows hold no whole number of
      // turns, through a function, with the old value first.
      {R"(w <- for (i, j) in [k, k] {
    in [0..1, 0..k] { w[i, j] }
    in [k - 1..k, 0..k] { w[i, j] }
    in [1..k - 1, 0..1] { w[i, j] }
    in [1..k - 1, k - 1..k] { w[i, j] }
    in [1..k - 1, 1..k - 1] {
      if mod(i + 2 * j, 3) == hue then 0.2 * (w[i, j] + w[i - 1, j] + w[i + 1, j] + w[i, j - 1] + w[i, j + 1]) else w[i, j]
    }
  })",
       {"w"},
       true},
      {R"(q <- for (i, j, l) in [c, c, c] {
    in [0..1, 0..c, 0..c] { q[i, j, l] }
    in [c - 1..c, 0..c, 0..c] { q[i, j, l] }
    in [1..c - 1, 0..1, 0..c] { q[i, j, l] }
    in [1..c - 1, c - 1..c, 0..c] { q[i, j, l] }
    in [1..c - 1, 1..c - 1, 0..1] { q[i, j, l] }
    in [1..c - 1, 1..c - 1, c - 1..c] { q[i, j, l] }
    in [1..c - 1, 1..c - 1, 1..c - 1] {
      if mod(i + j + l, 3) == hue then (q[i - 1, j, l] + q[i + 1, j, l] + q[i, j, l - 1] + q[i, j, l + 1]) / 4.0 else q[i, j, l]
    }
  })",
       {"q"},
       true},
      {R"(r <- for i in 0..m {
    in [0..1] { r[i] }
    in [m - 1..m] { r[i] }
    in [1..m - 1] { if mod(i, 3) != hue then r[i] else relaxed(r, i) }
  })",
       {"r"},
       false},
      // A read three sites along is of the turn's own class; a kept arm that scales the sample
      // writes every site; a test by `!=` of a colour writes two classes of three.
      {R"(w <- for (i, j) in [k, k] {
    in [0..3, 0..k] { w[i, j] }
    in [k - 3..k, 0..k] { w[i, j] }
    in [3..k - 3, 0..k] { if mod(i + j, 3) == hue then 0.5 * (w[i - 3, j] + w[i + 3, j]) else w[i, j] }
  })",
       {},
       false},
      {R"(w <- for (i, j) in [k, k] {
    in [0..1, 0..k] { w[i, j] }
    in [k - 1..k, 0..k] { w[i, j] }
    in [1..k - 1, 0..k] { if mod(i + j, 3) == hue then 0.5 * (w[i - 1, j] + w[i + 1, j]) else 0.9 * w[i, j] }
  })",
       {},
       false},
      {R"(r <- for i in 0..m {
    in [0..1] { r[i] }
    in [m - 1..m] { r[i] }
    in [1..m - 1] { if mod(i, 3) != hue then relaxed(r, i) else r[i] }
  })",
       {},
       false},
      // A second field of the batch reads the plate off its site.
      {R"(w <- for (i, j) in [k, k] {
    in [0..1, 0..k] { w[i, j] }
    in [k - 1..k, 0..k] { w[i, j] }
    in [1..k - 1, 0..k] { if mod(i + j, 3) == hue then 0.5 * (w[i - 1, j] + w[i + 1, j]) else w[i, j] }
  }
  h <- for (i, j) in [k, k] {
    in [0..1, 0..k] { h[i, j] }
    in [1..k, 0..k] { h[i, j] + w[i - 1, j] }
  })",
       {},
       false},
  };
  for (const Case& shape : cases) {
    SCOPED_TRACE(shape.batch);
    Lowered lowered(turns_document(shape.batch));
    Unit unit = lowered.batch(Target::Wasm).value();
    ASSERT_TRUE(prepare(unit, Target::Wasm));
    EXPECT_THAT(in_place_ports(unit), ElementsAreArray(shape.in_place)) << dump(unit, unit.body);
    if (shape.in_place.empty()) continue;
    EXPECT_FALSE(stores_a_load(unit, unit.body)) << dump(unit, unit.body);
    EXPECT_EQ(walks_one_class(unit, unit.body), shape.one_class) << dump(unit, unit.body);
    EXPECT_THAT(rows_of_scratch(unit), testing::IsEmpty()) << dump(unit, unit.body);
  }
}

/// A turn of a plate `field` of `k` by `k` sites whose rim keeps its sites and whose middle, from
/// 1 below `last`, chooses as `middle` does.
std::string plate_turn(std::string_view field, std::string_view last, std::string_view middle) {
  return base::format(R"({0} <- for (i, j) in [k, k] {{
    in [0..1, 0..k] {{ {0}[i, j] }}
    in [{1}..k, 0..k] {{ {0}[i, j] }}
    in [1..{1}, 0..1] {{ {0}[i, j] }}
    in [1..{1}, {1}..k] {{ {0}[i, j] }}
    in [1..{1}, 1..{1}] {{ {2} }}
  }})",
                      field, last, middle);
}

TEST(InPlace, ATurnByAPowerOfTwoWorksOutEachRowIntoARowOfScratch) {
  struct Case {
    std::string batch;
    /// The rows of new values, one for each leaf, that each pass over the rows allocates; none
    /// where the plate is written to the other buffer, whose loop runs in vector lanes under the
    /// mask of the class.
    std::size_t rows;
  };
  const std::string relaxed = "0.25 * (w[i - 1, j] + w[i + 1, j] + w[i, j - 1] + w[i, j + 1])";
  // Red and black turns by `mod` on either side of the test, the old value first through a
  // function, of vectors and of Ints, and four colours; a plate whose rows hold an odd number of
  // sites stays out of place.
  const std::vector<Case> cases = {
      {plate_turn("w", "k - 1", "if hue == mod(i + j, 2) then " + relaxed + " else w[i, j]"), 1},
      {plate_turn("w", "k - 1", "if mod(j - i + 1, 2) != hue then w[i, j] else quartered(w, i, j)"),
       1},
      {plate_turn("v", "k - 1",
                  "if mod(i + j, 2) == hue then vec((0 of v[i - 1, j]) + (1 of v[i, j + 1]), (1 of "
                  "v[i + 1, j]) - (0 of v[i, j - 1])) else v[i, j]"),
       2},
      {plate_turn("z", "k - 1",
                  "if mod(i + j, 2) == hue then max(z[i - 1, j], z[i, j + 1]) else z[i, j]"),
       1},
      {plate_turn("w", "k - 1", "if mod(2 * i + j, 4) == hue then " + relaxed + " else w[i, j]"),
       1},
      {plate_turn("w", "k - 2", "if mod(i + j, 2) == hue then " + relaxed + " else w[i, j]"), 0},
  };
  for (const Case& shape : cases) {
    SCOPED_TRACE(shape.batch);
    Lowered lowered(turns_document(shape.batch));
    Unit unit = lowered.batch(Target::Wasm).value();
    ASSERT_TRUE(prepare(unit, Target::Wasm));
    EXPECT_EQ(in_place_ports(unit).size(), shape.rows == 0 ? 0u : 1u) << dump(unit, unit.body);
    if (shape.rows == 0) continue;
    EXPECT_FALSE(stores_a_load(unit, unit.body)) << dump(unit, unit.body);
    // The middle's rows hold k - 2 sites, and the stretch from the first of the class to the
    // last leaves out at least one of them.
    std::vector<std::vector<std::int64_t>> loops = rows_of_scratch(unit);
    EXPECT_THAT(loops, testing::Not(testing::IsEmpty())) << dump(unit, unit.body);
    for (const std::vector<std::int64_t>& rows : loops) {
      EXPECT_EQ(rows.size(), shape.rows) << dump(unit, unit.body);
      for (std::int64_t length : rows) {
        EXPECT_THAT(length, testing::AllOf(testing::Gt(0), testing::Lt(12)));
      }
    }
  }
}

/// The registers that name the planes of the fields written in place.
RegSet in_place_planes(const Unit& unit) {
  RegSet planes;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* let = statement.as<stmt::Let>();
    auto port = let ? unit.exprs.as<ex::Port>(let->value) : std::nullopt;
    if (port && port->part == PortPart::OutPlane && unit.port(port->slot).in_place) {
      planes.insert(let->reg);
    }
  });
  return planes;
}

/// Whether an innermost loop that stores a field in place reads it, outside the arms of its
/// branches that store, at a site other than the one that it stores, or than that one where the
/// branch's test keeps the sample.
bool reads_off_site_where_kept(const Unit& unit) {
  RegSet planes = in_place_planes(unit);
  bool found = false;
  auto off_site = [&](Ex expression, const std::vector<Ex>& sites) {
    return any_expression(unit.exprs, expression, [&](Ex inner) {
      auto sample = unit.exprs.as<ex::Load>(inner);
      auto plane = sample ? unit.exprs.as<ex::R>(sample->plane) : std::nullopt;
      if (!plane || !planes.contains(plane->reg)) return false;
      auto own = [&](Ex index) { return std::ranges::find(sites, index) != sites.end(); };
      auto choice = unit.exprs.as<ex::Sel>(sample->index);
      return !own(sample->index) && !(choice && own(choice->otherwise));
    });
  };
  auto walk = [&](auto& self, const Block& block, const std::vector<Ex>& sites,
                  bool stored) -> void {
    for (const Stmt& statement : block) {
      if (const auto* branch = statement.as<stmt::If>()) {
        found = found || (!stored && off_site(branch->condition, sites));
        self(self, branch->then, sites, stored || holds<stmt::Store>(branch->then));
        self(self, branch->otherwise, sites, stored || holds<stmt::Store>(branch->otherwise));
        continue;
      }
      for (Ex expression : expressions(statement)) {
        found = found || (!stored && off_site(expression, sites));
      }
      for (const Block* inner : blocks(statement)) self(self, *inner, sites, stored);
    }
  };
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* loop = statement.as<stmt::For>();
    if (!loop || any_statement(loop->body, [](const Stmt& inner) {
          return inner.as<stmt::For>() && holds<stmt::Store>(inner);
        })) {
      return;
    }
    std::vector<Ex> sites;
    for_each_statement(loop->body, [&](const Stmt& inner) {
      const auto* store = inner.as<stmt::Store>();
      auto plane = store ? unit.exprs.as<ex::R>(store->plane) : std::nullopt;
      if (plane && planes.contains(plane->reg)) sites.push_back(store->index);
    });
    if (!sites.empty()) walk(walk, loop->body, sites, false);
  });
  return found;
}

TEST(InPlace, ASiteThatATurnKeepsReadsNothingOffItsSite) {
  // Each turn walks every site of its rows: a rod through a function, a plate whose rows hold no
  // whole number of turns, and a field of vectors whose two leaves share their reads.
  const std::vector<std::string_view> batches = {
      R"(r <- for i in 0..m {
    in [0..1] { r[i] }
    in [m - 1..m] { r[i] }
    in [1..m - 1] { if mod(i, 3) != hue then r[i] else relaxed(r, i) }
  })",
      R"(w <- for (i, j) in [k, k] {
    in [0..1, 0..k] { w[i, j] }
    in [k - 1..k, 0..k] { w[i, j] }
    in [1..k - 1, 0..1] { w[i, j] }
    in [1..k - 1, k - 1..k] { w[i, j] }
    in [1..k - 1, 1..k - 1] {
      if mod(i + 2 * j, 3) == hue then 0.25 * (w[i - 1, j] + w[i + 1, j] + w[i, j - 1] + w[i, j + 1]) else w[i, j]
    }
  })",
      R"(v <- for i in 0..m {
    in [0..1] { v[i] }
    in [m - 1..m] { v[i] }
    in [1..m - 1] { if mod(i, 3) == hue then vec((0 of v[i - 1]) + (1 of v[i + 1]), (0 of v[i - 1]) - (1 of v[i + 1])) else v[i] }
  })",
  };
  for (std::string_view batch : batches) {
    SCOPED_TRACE(batch);
    Lowered lowered(base::format(R"(k = 15
m = 13
state hue = 0
state w = for (i, j) in [k, k] {{ 0.1 * mod(i * 5 + j * j, 9) }}
state r = for i in 0..m {{ 1.0 * mod(i * i, 7) }}
state v = for i in 0..m {{ vec(0.5 * i, 1.0 * mod(i, 4)) }}
relaxed(f, i) = 0.5 * (f[i - 1] + f[i + 1])
every none {{
  {}
  hue <- mod(hue + 1, 4)
}}
)",
                                 batch));
    Unit unit = lowered.batch(Target::Wasm).value();
    ASSERT_TRUE(prepare(unit, Target::Wasm));
    EXPECT_EQ(in_place_ports(unit).size(), 1u) << dump(unit, unit.body);
    EXPECT_FALSE(reads_off_site_where_kept(unit)) << dump(unit, unit.body);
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
