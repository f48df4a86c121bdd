// Long chains of one operator, nested as deep as the parser takes them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "sorvel/kernel/admit.h"
#include "tests/support/comparison.h"
#include "tests/support/elaboration.h"

namespace test {
namespace {

using sorvel::kernel::spec::Target;

/// `first`, then `next` so many times, each after `op`.
std::string chain(std::string_view first, std::string_view op, std::string_view next,
                  std::size_t count) {
  std::string text(first);
  for (std::size_t i = 0; i < count; ++i) base::append(text, " {} {}", op, next);
  return text;
}

// Float sums round in their order, so any regrouping of these shows.
TEST(Chains, LongSumsAndProductsCompileOnEveryEngineAndKeepTheirOrder) {
  constexpr std::size_t terms = 2'400;
  std::string source = base::format(
      "state u = for i in 0..4 {{ 0.5 * i }}\n"
      "state m = for i in 0..4 {{ i }}\n"
      "total = {}\n"
      "product = {}\n"
      "count = {}\n"
      "every none {{ u <- {} }}\n",
      chain("u", "+", "0.1", terms), chain("u", "*", "1.001", terms), chain("m", "-", "3", terms),
      chain("u", "*", "0.999", terms));
  sorvel::graph::Document document(source);
  ASSERT_TRUE(document.messages.empty()) << document.messages.front();

  const auto& symbols = document.elaborated.symbols;
  for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
    for (std::string_view name : {"total", "product", "count"}) {
      auto widths = sorvel::kernel::admit::cone_widths(document.graph, symbols, target, name);
      EXPECT_TRUE(widths) << name << ": " << widths.error().substr(0, 300);
    }
  }
  for (Target target : {Target::Bytecode, Target::Wasm, Target::Wgsl, Target::C}) {
    auto widths = sorvel::kernel::admit::step_widths(document.graph, symbols,
                                                     document.elaborated.agents, target, "u", {});
    EXPECT_TRUE(widths) << widths.error().substr(0, 300);
  }

  Comparison comparison(Comparison::SpareFailures::Allowed);
  comparison.add(source, "chains", 2);
  for (const std::string& fault : comparison.finish()) ADD_FAILURE() << fault.substr(0, 2'000);
}

}  // namespace
}  // namespace test
