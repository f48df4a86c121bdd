// The sites of a loop whose loops inside start or end with the site run in blocks on wasm, the
// passes that a block's sites share side by side in one loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "base/format.h"
#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/jam_sites.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"

namespace sorvel::kernel::lower {
namespace {

/// The most statements that take a square root in the body of one innermost loop: one for each
/// site that the loop runs side by side.
std::size_t most_roots_side_by_side(const Unit& unit, const Block& block) {
  std::size_t most = 0;
  for (const Stmt& statement : block) {
    const auto* loop = statement.as<stmt::For>();
    if (loop && !holds<stmt::For>(loop->body)) {
      auto roots = std::ranges::count_if(loop->body, [&](const Stmt& inner) {
        return std::ranges::any_of(expressions(inner), [&](Ex expression) {
          return any_expression(unit.exprs, expression, [&](Ex each) {
            auto call = unit.exprs.as<ex::Call>(each);
            return call && call->fun == Fun::Sqrt;
          });
        });
      });
      most = std::max(most, static_cast<std::size_t>(roots));
      continue;
    }
    for (const Block* inner : blocks(statement)) {
      most = std::max(most, most_roots_side_by_side(unit, *inner));
    }
  }
  return most;
}

TEST(JamSites, TheLoopsOfSitesThatStartOrEndWithTheSiteRunSideBySideInBlocks) {
  struct Case {
    std::string_view form;
    bool in_blocks;
  };
  // Each arm takes one root.
  const Case cases[] = {
      // The push of the bodies before and the reaction of those after, of vectors: the first loop
      // starts and the second ends at a bound that every site shares.
      {R"(v <- for i in 0..n { v[i] + 0.01 * (reduce a := vec(0.0, 0.0) for j in 0..n {
    if j < i then a + push(i, j) else if j > i then a - push(j, i) else a
  }) })",
       true},
      // A triangle, by `j <= i`: one loop from 0.
      {"u <- for i in 0..n { reduce a := 0.0 for j in 0..n { if j <= i then a + u[j] / sqrt(1.0 + "
       "i - j) else a } }",
       true},
      // A sum by `i < j` of a comprehension: one loop to the end.
      {"u <- for i in 0..n { sum(for j in 0..n { if i < j then (u[j] - u[i]) / sqrt(1.0 + u[j] * "
       "u[j]) else 0.0 }) }",
       true},
      // A checked Int difference of the site, which may fail at a site of its own.
      {"u <- for i in 0..n { reduce a := 0.0 for j in 0..n { if j <= i then a + u[j] / sqrt(1.0 * "
       "(i - j) + 1.0) else a } }",
       false},
  };
  for (const auto& [form, in_blocks] : cases) {
    SCOPED_TRACE(form);
    Lowered document(base::format(R"(n = 100
state p = for i in 0..n {{ vec(sin(1.1 * i), cos(2.3 * i)) }}
state v = for i in 0..n {{ vec(0.0, 0.0) }}
state u = for i in 0..n {{ sin(0.7 * i) }}
push(i, j) = {{
  d := p[i] - p[j]
  r2 := dot(d, d) + 0.001
  d / (r2 * sqrt(r2))
}}
every none {{
  {}
}}
)",
                                  form));
    Result<Unit> unit = document.batch(Target::Wasm);
    ASSERT_TRUE(unit) << unit.error();
    ASSERT_TRUE(prepare(*unit, Target::Wasm));
    EXPECT_EQ(most_roots_side_by_side(*unit, unit->body),
              in_blocks ? static_cast<std::size_t>(jammed_sites) : 1u)
        << dump(*unit, unit->body);
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
