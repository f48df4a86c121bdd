// The updates of a batch over the same sites that each find the cell of a site's place by `floor`
// and read fields there, as `join_loops` leaves them: one walk, each floor worked out once.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "sorvel-jit/host/stepper.h"
#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"

namespace sorvel::kernel::lower {
namespace {

/// The first update's unit as its stepper on `target` lowers it, with the fields that read no
/// state given by the host.
Unit stepped_unit(Lowered& document, Target target) {
  spec::Realization realization = spec::Realization::faithful(target, Width::F64);
  auto stepper = sorvel_jit::host::Stepper::compile(document.graph, document.elaborated.symbols,
                                                    document.elaborated.agents, 0, realization,
                                                    document.evaluator);
  EXPECT_TRUE(stepper) << stepper.error();
  std::vector<Cut> cuts(stepper->cuts().begin(), stepper->cuts().end());
  const graph::AgentDef& update = document.elaborated.agents.at(0);
  return lower_step(document.graph, document.elaborated.symbols, document.elaborated.agents,
                    update.writes.front().name, update.line, realization, cuts)
      .value();
}

/// The unit as `join_loops` leaves it.
struct Shape {
  int site_loops;
  int floors;
};

Shape shape_of(Unit& unit, Target target) {
  Shape shape{0, 0};
  EXPECT_TRUE(prepare(unit, target, [&](std::string_view pass, const Unit& now) {
    if (pass != "join_loops") return;
    shape = {0, 0};
    // The walks before a failure that a joined loop makes stand under branches, and are not
    // counted.
    for (const Stmt& statement : now.body) {
      if (!is_map_form(statement)) continue;
      ++shape.site_loops;
      visit_within(statement,
                   [&](const Stmt& inner) { shape.floors += inner.as<stmt::Floor>() != nullptr; });
    }
  }));
  return shape;
}

TEST(JoinedUpdates, UpdatesThatFloorTheSameStatesAtASiteWalkItOnceAndFloorOnce) {
  struct Case {
    std::string_view fields;  ///< What the updates read, where it is not given with them.
    std::string_view source;
    Shape joined;
  };
  // Two rods over the same sites, the first mapped through a table.
  constexpr std::string_view rods = R"(table = for t in 0..65 { 0.5 + 0.45 * sin(0.1 * t) }
state u = for i in 0..200 { 0.5 + 0.49 * sin(0.03 * i) }
state w = for i in 0..200 { 0.0 }
)";
  const Case cases[] = {
      // Tracers on a torus, each reading a flow at the cell of its place, inline.
      {"",
       R"(n = 16
flow_x = for (i, j) in [n, n] { sin(0.39 * j) }
flow_y = for (i, j) in [n, n] { cos(0.39 * i) }
state px = for p in 0..300 { 0.5 + mod(p * 37, n) }
state py = for p in 0..300 { 0.5 + mod(p * 91, n) }
every none {
  px <- for p in 0..300 {
    x := px[p] + 0.7 * flow_x[floor(px[p]), floor(py[p])]
    if x >= n then x - n else if x < 0.0 then x + n else x
  }
  py <- for p in 0..300 {
    y := py[p] + 0.7 * flow_y[floor(px[p]), floor(py[p])]
    if y >= n then y - n else if y < 0.0 then y + n else y
  }
}
)",
       {1, 2}},
      // Three states of particles reading a plate through a function, the third at the same
      // cell and at the first cell of its row, whose floor of a constant leaves the loop.
      {"",
       R"(plate = for (i, j) in [12, 12] { 0.5 + 0.4 * sin(0.7 * i) * cos(0.3 * j) }
at(x, y) = plate[floor(x), floor(y)]
kept(x) = if x >= 11.0 then x - 11.0 else if x < 0.0 then x + 11.0 else x
state qx = for p in 0..200 { 0.25 + 0.05 * p }
state qy = for p in 0..200 { 10.75 - 0.05 * p }
state heat = for p in 0..200 { 0.0 }
every none {
  qx <- for p in 0..200 { kept(qx[p] + 0.9 * at(qx[p], qy[p]) - 0.4) }
  qy <- for p in 0..200 { kept(qy[p] - 0.8 * at(qx[p], qy[p]) + 0.3) }
  heat <- for p in 0..200 { 0.5 * heat[p] + at(qx[p], qy[p]) * at(qx[p], 0.0) }
}
)",
       {1, 2}},
      // Two rods, the second reading the entry of a table after the one that the first reads
      // beside it.
      {rods,
       R"(every none {
  u <- for i in 0..200 {
    x := 64.0 * u[i]
    f := x - floor(x)
    (1.0 - f) * table[floor(x)] + f * table[floor(x) + 1]
  }
  w <- for i in 0..200 { 0.5 * w[i] + table[floor(64.0 * u[i]) + 1] }
}
)",
       {1, 1}},
      // The second reads an entry that the first does not, whose check the first never makes:
      // each walks its sites alone, or the second's failure at an early site would come first.
      {rods,
       R"(every none {
  u <- for i in 0..200 { table[floor(64.0 * u[i])] }
  w <- for i in 0..200 { table[floor(64.0 * u[i]) + 1] }
}
)",
       {2, 2}},
      // The second reads the same entry of a shorter table, whose check the first never makes.
      {rods,
       R"(short = for t in 0..40 { 0.1 * t }
every none {
  u <- for i in 0..200 { table[floor(64.0 * u[i])] }
  w <- for i in 0..200 { short[floor(64.0 * u[i])] }
}
)",
       {2, 2}},
      // The second floors a value that the first does not.
      {rods,
       R"(every none {
  u <- for i in 0..200 { table[floor(64.0 * u[i])] }
  w <- for i in 0..200 { table[floor(63.0 * u[i])] }
}
)",
       {2, 2}},
  };
  for (const Case& shape : cases) {
    std::string source = std::string(shape.fields) + std::string(shape.source);
    SCOPED_TRACE(source);
    Lowered document(source);
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      Unit unit = stepped_unit(document, target);
      Shape found = shape_of(unit, target);
      EXPECT_EQ(found.site_loops, shape.joined.site_loops) << dump(unit, unit.body);
      EXPECT_EQ(found.floors, shape.joined.floors) << dump(unit, unit.body);
    }
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
