// Remainders and quotients by constants of Int arithmetic of the coordinates: where the ranges keep
// the dividend below 2³², the module divides in 32 bits, in vector lanes.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/format.h"
#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "tests/lowering/lowered.h"
#include "tests/lowering/optimised.h"

namespace sorvel::kernel::lower {
namespace {

TEST(CoordinateRemainders, ADividendThatTheRangesKeepBelowTwoToTheThirtySecondDividesInLanes) {
  struct Case {
    std::string_view shape;
    std::string_view update;
    bool wide;  ///< The module's loops keep a quotient of 64 bits.
  };
  const Case cases[] = {
      // A pattern of products of the coordinates through a function, beside a window's mean on a
      // torus.
      {"pattern(i, j) = if mod(i * i * 31 + j * j * 17 + i * j, 7) < 3 then 1.0 else 0.0",
       "f <- for (i, j) in [h, w] {\n"
       "  local := mean(for (a, b) in [3, 3] { f[mod(i + a - 1, h), mod(j + b - 1, w)] })\n"
       "  0.9 * local + 0.1 * pattern(i, j)\n}",
       false},
      // Inline, a quotient beside a remainder.
      {"", "f <- for (i, j) in [h, w] { f[i, j] + 1.0 * (mod(i * j + 5, 11) - div(j * j + i, 9)) }",
       false},
      // In a comprehension inside the site's.
      {"", "f <- for (i, j) in [h, w] { 1.0 * sum(for k in 0..4 { mod(k * j * j + i, 7) }) }",
       false},
      // A dividend that may pass 2³² keeps its 64 bits.
      {"", "f <- for (i, j) in [h, w] { f[i, j] + 1.0 * mod(i * 4294967296 + j, 7) }", true},
  };
  for (const Case& shape : cases) {
    SCOPED_TRACE(shape.update);
    std::string text = base::format(
        "h = 48\nw = 80\n{}\nstate f = for (i, j) in [h, w] {{ 0.01 * i + 0.02 * j }}\n"
        "every none {{\n{}\n}}\n",
        shape.shape, shape.update);
    Lowered lowered(text);
    Unit unit = lowered.batch(Target::Wasm).value();
    ASSERT_TRUE(prepare(unit, Target::Wasm));
    Result<platform::wasm::Bytes> module = module_of(unit);
    ASSERT_TRUE(module) << module.error();
    EXPECT_EQ(wide_quotients_in_loops(*module) > 0, shape.wide) << dump(unit, unit.body);
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
