// The states that a run of many steps carries from one step to the next in registers.

#include <gtest/gtest.h>

#include "sorvel-jit/wasm/generate.h"
#include "sorvel/kernel/lower/carried_states.h"
#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"

namespace sorvel::kernel::lower {
namespace {

constexpr std::string_view states = R"(fiber Walk = (count: Int, at: Real)
fiber Lamp = (m: Real, on: Bool)
state x = 1.0
state t = 0
state on = false
state p = vec(1.0, 0.0, 0.0)
state w = complex(0.3, 0.1)
state k = Walk(0, 1.0)
state turn = mat(vec(0.6, -0.8), vec(0.8, 0.6))
state lamp = Lamp(1.0, true)
state u = for i in 0..8 { 1.0 * i }
)";

std::string names_of(const Unit& unit, const std::vector<Slot>& slots) {
  return base::join(slots, " ", [&](Slot slot) { return unit.port(slot).name; });
}

TEST(CarriedStates, ASingleStateOfIntAndRealLeavesIsCarried) {
  struct Case {
    std::string_view update;
    std::string_view carried;
  };
  const Case cases[] = {
      {"x <- x + 0.5 * x, t <- t + 1", "x t"},
      {"p <- p + 0.01 * vec(1 of p, -(0 of p), 0.0)", "p"},
      {"w <- w * w * 0.5 + complex(0.2, 0.4)", "w"},
      {"k <- Walk(count of k + 3, at of k * 0.5), turn <- turn * turn", "k turn"},
      {"on <- not on, t <- t + 1", "t on"},
      // A Bool among other leaves is written as a Real, and a field is no word.
      {"lamp <- Lamp(m of lamp, not (on of lamp))", ""},
      {"u <- u * 0.5", ""},
      {"x <- x + sum(u), u <- u * 0.5", ""},
  };
  for (auto [update, carried] : cases) {
    SCOPED_TRACE(update);
    Lowered lowered(base::format("{}every none {{ {} }}\n", states, update));
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      Result<Unit> lowered_unit = lowered.batch(target);
      ASSERT_TRUE(lowered_unit) << lowered_unit.error();
      Unit unit = *std::move(lowered_unit);
      ASSERT_TRUE(prepare(unit, target));
      EXPECT_EQ(names_of(unit, carried_states(unit)), carried) << dump(unit, unit.body);
    }
  }
}

TEST(CarriedStates, AModuleThatTakesScratchTakesOneStepARun) {
  Lowered lowered(
      base::format("{}every none {{\n  v := for i in 0..300 {{ sin(1.0 * i + x) }}\n  x <- v[t] + "
                   "v[299 - t]\n}}\n",
                   states));
  Result<Unit> lowered_unit = lowered.batch(Target::Wasm);
  ASSERT_TRUE(lowered_unit) << lowered_unit.error();
  Unit unit = *std::move(lowered_unit);
  ASSERT_TRUE(prepare(unit, Target::Wasm));
  ASSERT_TRUE(holds<stmt::Alloc>(unit.body)) << dump(unit, unit.body);
  EXPECT_EQ(names_of(unit, carried_states(unit)), "x");
  EXPECT_TRUE(sorvel_jit::wasm::steps_carried(unit).empty());
}

}  // namespace
}  // namespace sorvel::kernel::lower
