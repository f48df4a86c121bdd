// The written fields that a step updates in the planes that it reads.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/prepare.h"
#include "tests/lowering/lowered.h"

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
  };
  for (const Case& shape : cases) {
    Lowered lowered(shape.text);
    Unit unit = lowered.batch(Target::Wasm).value();
    ASSERT_TRUE(prepare(unit, Target::Wasm));
    EXPECT_THAT(in_place_ports(unit), ElementsAreArray(shape.in_place)) << shape.text << "\n"
                                                                        << dump(unit, unit.body);
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
