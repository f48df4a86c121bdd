// Site loops whose failures a first run folds into one flag, and runs again as they were where the
// flag is raised: which loops take it, and what the module's optimiser makes of them.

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

int flagged_loops(const Unit& unit) {
  int found = 0;
  for_each_statement(unit.body, [&](const Stmt& statement) {
    const auto* loop = statement.as<stmt::For>();
    if (loop && loop->flagged) ++found;
  });
  return found;
}

void clear_flags(Block& block) {
  for (Stmt& statement : block) {
    if (auto* loop = statement.as<stmt::For>()) loop->flagged.reset();
    for (Block* inner : blocks(statement)) clear_flags(*inner);
  }
}

TEST(FlaggedLoops, ALoopOfChecksRunsInVectorLanesBesideItsCheckedCopy) {
  struct Case {
    std::string_view shape;
    std::string_view update;
    bool flagged;
  };
  const Case cases[] = {
      // Checked Int arithmetic of an Int field, inline, and through a function.
      {"", "c <- for i in 0..n { c[i] * 3 - 2 * c[i] + i }", true},
      {"tick(x) = 5 * x - 4 * x + 1", "c <- for i in 0..n { tick(c[i]) }", true},
      // A Real field floored into an Int field, in an inner comprehension.
      {"", "c <- for i in 0..n { sum(for a in 0..2 { floor(100.0 * u[i] + 0.5 * a) }) }", true},
      // A plate read at the site that each position wraps to.
      {"plate = for (i, j) in [10, 30] { 1.0 * i * j }",
       "c <- for i in 0..n { c[i] + floor(plate[mod(i, 10), mod(i, 30)]) }", true},
      // A gather at an index that a floor finds, and one at an Int field's value.
      {"table = for k in 0..65 { 0.5 * k }", "u <- for i in 0..n { table[floor(60.0 * u[i])] }",
       true},
      {"table = for k in 0..301 { 0.5 * k }", "u <- for i in 0..n { table[c[i] + 2] }", true},
      // The rows of a plate of Ints: the loop of each row.
      {"", "p <- for (i, j) in [10, 30] { p[i, j] * 3 - 2 * p[i, j] + j }", true},
      // A call of the library's, a divisor that is no constant, and no check at all.
      {"", "c <- for i in 0..n { c[i] + floor(sin(u[i])) }", false},
      {"", "c <- for i in 0..n { div(c[i], 1 + mod(i, 7)) }", false},
      {"", "u <- for i in 0..n { 0.5 * u[i] + 0.25 }", false},
  };
  for (const Case& shape : cases) {
    SCOPED_TRACE(shape.update);
    std::string text = base::format(
        "n = 300\n{}\nstate u = for i in 0..n {{ 0.5 + 0.49 * sin(0.01 * i) }}\n"
        "state c = for i in 0..n {{ mod(i * 37, 101) }}\n"
        "state p = for (i, j) in [10, 30] {{ i * j }}\nevery none {{\n{}\n}}\n",
        shape.shape, shape.update);
    Lowered lowered(text);
    Unit bytecode = lowered.batch(Target::Bytecode).value();
    ASSERT_TRUE(prepare(bytecode, Target::Bytecode));
    EXPECT_EQ(flagged_loops(bytecode), 0);
    Unit unit = lowered.batch(Target::Wasm).value();
    ASSERT_TRUE(prepare(unit, Target::Wasm));
    EXPECT_EQ(flagged_loops(unit) > 0, shape.flagged) << dump(unit, unit.body);
    if (!shape.flagged) continue;
    Result<platform::wasm::Bytes> module = module_of(unit);
    ASSERT_TRUE(module) << module.error();
    EXPECT_GT(vector_instructions_in_loops(*module), 0u) << dump(unit, unit.body);
    // The copy that runs again keeps its exits.
    EXPECT_GT(loops_left_early(*module), 0u);
    clear_flags(unit.body);
    Result<platform::wasm::Bytes> unflagged = module_of(unit);
    ASSERT_TRUE(unflagged) << unflagged.error();
    EXPECT_EQ(vector_instructions_in_loops(*unflagged), 0u);
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
