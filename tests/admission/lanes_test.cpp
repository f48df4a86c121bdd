#include <gtest/gtest.h>

#include "sorvel/kernel/admit.h"
#include "tests/support/elaboration.h"

namespace sorvel::kernel::admit {
namespace {

using spec::Target;
using spec::Width;

TEST(Lanes, EachOffersItsWidthsOrItsOwnRefusal) {
  graph::Document document(R"(
state u = for i in 0..4 { 1.0 * i }
state big = 0
scaled = u * 2.0
total = sum(u)
positive = u > 0.0
label = "text"
every none { u <- u * 0.5 }
every none { big <- big + 5000000000 }
)");
  const auto& symbols = document.elaborated.symbols;
  auto offer = [](const Result<std::vector<Width>>& widths) {
    return widths ? "[" + base::join(*widths, " ", spec::name) + "]" : widths.error();
  };
  auto cone = [&](Target target, std::string_view name) {
    return offer(cone_widths(document.graph, symbols, target, name));
  };
  auto step = [&](Target target, std::string_view port) {
    return offer(
        step_widths(document.graph, symbols, document.elaborated.agents, target, port, {}));
  };
  auto expect = [](const std::string& offered, std::string_view expected) {
    EXPECT_TRUE(offered.contains(expected)) << offered << "\nlacks: " << expected;
  };

  for (Target target : {Target::Bytecode, Target::Wasm, Target::C}) {
    bool hosted = target != Target::C;
    expect(cone(target, "scaled"), "[f32 f64]");
    expect(cone(target, "total"), hosted ? "rather than a field" : "[f32 f64]");
    expect(cone(target, "positive"), hosted ? "answers a field of Bool" : "[f32 f64]");
    expect(cone(target, "label"), "text literal");
    expect(cone(target, "u"), "`u` is a port");
    expect(step(target, "u"), "[f32 f64]");
    expect(step(target, "big"), "[f32 f64]");
  }
  expect(cone(Target::Evaluator, "label"), "[f32 f64]");
  expect(cone(Target::Wgsl, "scaled"), "not a named cone");
  expect(step(Target::Wgsl, "u"), "[f32]");
  expect(step(Target::Wgsl, "big"), "5000000000");
}

TEST(Lanes, WasmStoresAtLeastAsWideAsItComputes) {
  auto accepts = [](Width run, Width store) {
    return wasm_accept({.run = run, .store = store, .target = spec::Target::Wasm});
  };
  EXPECT_TRUE(accepts(Width::F32, Width::F64));
  EXPECT_TRUE(accepts(Width::F64, Width::F32).error().contains("at f64 and asks for f32 planes"));
}

}  // namespace
}  // namespace sorvel::kernel::admit
