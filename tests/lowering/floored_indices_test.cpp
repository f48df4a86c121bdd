// The reads of a table at an index that `floor` finds from a Real: what the check of the floor
// shows of its whole number, and the conversion that it leaves the module to make.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/format.h"
#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"
#include "tests/lowering/optimised.h"

namespace sorvel::kernel::lower {
namespace {

int rings(const Unit& unit) {
  int found = 0;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    if (statement.as<stmt::Ring>()) ++found;
  });
  return found;
}

TEST(FlooredIndices, AFloorsNeighbourAddsPlainlyAndItsWholeNumberConvertsExactly) {
  struct Case {
    std::string_view shape;
    std::string_view update;
    int rings;  ///< Checked operations that the floor's range leaves.
    /// The module's loops keep a saturating conversion: only where a guard may skip the check.
    bool saturates;
  };
  const Case cases[] = {
      // A rod read between two entries of a table about its value, inline.
      {"",
       "u <- for i in 0..n {\n  x := 64.0 * u[i]\n  k := floor(x)\n  f := x - k\n"
       "  (1.0 - f) * table[k] + f * table[k + 1]\n}",
       0, false},
      // A plate read bilinearly at two floors, through a function.
      {"plate = for (i, j) in [17, 17] { 0.1 * i + 0.01 * j }\n"
       "at(x, y) = {\n  i := floor(x)\n  j := floor(y)\n"
       "  plate[i, j] + plate[i + 1, j] + plate[i, j + 1] + plate[i + 1, j + 1]\n}",
       "u <- for i in 0..n { 0.01 * at(16.0 * u[i], 15.0 * u[i]) }", 0, false},
      // A window of three entries from a floor, in an inner comprehension.
      {"",
       "u <- for i in 0..n {\n  k := floor(60.0 * u[i])\n"
       "  0.25 * sum(for a in 0..3 { table[k + a] })\n}",
       0, false},
      // An index clamped after its floor, and a neighbour 1,024 on, which a double's greatest
      // whole number below 2⁶³ leaves the carrier by: only that one stays checked.
      {"", "u <- for i in 0..n { table[clamp(floor(80.0 * u[i]), [0, 64])] }", 0, false},
      {"", "u <- for i in 0..n { 1.0 * (floor(u[i]) + 1024) }", 1, false},
      // A floor that only one arm of a choice takes, whose guard may skip its check.
      {"", "u <- for i in 0..n { if u[i] > 0.5 then table[floor(64.0 * u[i])] else u[i] }", 0,
       true},
  };
  for (const Case& shape : cases) {
    SCOPED_TRACE(shape.update);
    std::string text = base::format(
        "n = 300\ntable = for k in 0..65 {{ 0.5 + 0.45 * sin(0.1 * k) }}\n{}\n"
        "state u = for i in 0..n {{ 0.5 + 0.49 * sin(0.01 * i) }}\nevery none {{\n{}\n}}\n",
        shape.shape, shape.update);
    Lowered lowered(text);
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      Unit unit = lowered.batch(target).value();
      ASSERT_TRUE(prepare(unit, target));
      EXPECT_EQ(rings(unit), shape.rings) << dump(unit, unit.body);
      if (target != Target::Wasm) continue;
      Result<platform::wasm::Bytes> module = module_of(unit);
      ASSERT_TRUE(module) << module.error();
      EXPECT_EQ(saturating_conversions_in_loops(*module) > 0, shape.saturates)
          << dump(unit, unit.body);
    }
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
