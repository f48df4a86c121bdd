// The fields that a step reads and that read no port: the host gives them, and no step computes
// them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sorvel-jit/host/stepper.h"
#include "sorvel/kernel/cone.h"
#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/fail_codes.h"
#include "sorvel/kernel/lower/prepare.h"
#include "sorvel/kernel/lower/walk.h"
#include "tests/lowering/lowered.h"

namespace sorvel::kernel::lower {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

/// The stepper of a document's first update block, at f64.
Result<sorvel_jit::host::Stepper> first_stepper(Lowered& document, Target target) {
  return sorvel_jit::host::Stepper::compile(
      document.graph, document.elaborated.symbols, document.elaborated.agents, 0,
      spec::Realization::faithful(target, Width::F64), document.evaluator);
}

TEST(SteadyFields, AStepReadsAFieldThatReadsNoPortAsAnInputAndComputesNoneOfItsSites) {
  struct Case {
    std::string_view source;
    std::string_view steady;    ///< The binding that the host gives.
    std::string_view computed;  ///< What the unit holds only where it computes the field itself.
  };
  const Case cases[] = {
      // A coefficient read at each face of a plate, with clauses at the rim.
      {R"(kappa = for (i, j) in [8, 6] { 0.05 + 0.04 * sin(0.02 * i) * cos(0.015 * j) }
state u = for (i, j) in [8, 6] { 1.0 * i }
every none {
  u <- for (i, j) in [8, 6] {
    in [0..1, 0..6] { u[i, j] }
    in [7..8, 0..6] { u[i, j] }
    in [1..7, 0..6] { u[i, j] + (kappa[i, j] + kappa[i - 1, j]) * (u[i - 1, j] - u[i, j]) }
  }
}
)",
       "kappa", "Sin"},
      // A velocity read under an `if`, on a ring.
      {R"(velocity = for i in 0..9 { sin(0.9 * i) }
state u = for i in 0..9 { 1.0 * i }
every none {
  u <- for i in 0..9 {
    if velocity[i] > 0.0 then u[i] - velocity[i] * (u[i] - u[mod(i - 1, 9)])
    else u[i] - velocity[i] * (u[mod(i + 1, 9)] - u[i])
  }
}
)",
       "velocity", "Sin"},
      // A matrix read by a sum over a row.
      {R"(a = for (i, j) in [5, 5] { if i == j then 5.0 else 1.0 / (1.0 + i + j) }
state x = for i in 0..5 { 0.0 }
every none {
  x <- for i in 0..5 { (1.0 - sum(for j in 0..5 { a[i, j] * x[j] }) + a[i, i] * x[i]) / a[i, i] }
}
)",
       "a", "Bin(Div, F(1.0)"},
  };
  for (const auto& [source, steady, computed] : cases) {
    SCOPED_TRACE(source);
    Lowered document(source);
    const graph::Symbol* symbol = kernel::find_symbol(document.elaborated.symbols, steady);
    ASSERT_NE(symbol, nullptr);
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      spec::Realization realization = spec::Realization::faithful(target, Width::F64);
      auto stepper = first_stepper(document, target);
      ASSERT_TRUE(stepper) << stepper.error();
      ASSERT_EQ(stepper->cuts().size(), 1u);
      EXPECT_EQ(stepper->cuts()[0].node, symbol->node);
      const auto& ports = stepper->kernel().ports();
      EXPECT_EQ(std::ranges::count(ports, cut_name(symbol->node), &PortSlot::name), 1);
      // The evaluator computed the field for the stepper, and keeps it from step to step.
      std::uint64_t computed_before = document.evaluator.computed();
      for (int step = 0; step < 2; ++step) {
        ASSERT_TRUE(stepper->load(document.graph, document.evaluator));
        ASSERT_TRUE(stepper->run(document.graph, document.evaluator));
        ASSERT_TRUE(stepper->commit(document.evaluator));
      }
      EXPECT_EQ(document.evaluator.computed(), computed_before);

      const graph::AgentDef& update = document.elaborated.agents[0];
      auto lowered = [&](std::span<const Cut> cuts) {
        Result<Unit> unit =
            lower_step(document.graph, document.elaborated.symbols, document.elaborated.agents,
                       update.writes[0].name, update.line, realization, cuts);
        EXPECT_TRUE(unit) << unit.error();
        return unit ? dump(*unit, unit->body) : std::string();
      };
      EXPECT_THAT(lowered({}), HasSubstr(computed));
      EXPECT_THAT(lowered(stepper->cuts()), Not(HasSubstr(computed)));
    }
  }
}

TEST(SteadyFields, AFieldThatReadsAPortThatNoStepWritesIsGivenAndMadeAgainWhenThePortChanges) {
  struct Case {
    std::string_view source;
    std::string_view steady;  ///< The binding that the host gives.
    std::string_view port;    ///< Set between steps, as a control or a run's setting sets it.
    value::Value later;
  };
  const Case cases[] = {
      // A table read by a rod between the entries about each site's value.
      {R"(port amp = 0.45
table = for k in 0..65 { 0.5 + amp * sin(0.1 * k) }
state u = for i in 0..40 { 0.5 + 0.49 * sin(0.2 * i) }
every none {
  u <- for i in 0..40 {
    x := 64.0 * u[i]
    k := floor(x)
    (1.0 - (x - k)) * table[k] + (x - k) * table[k + 1]
  }
}
)",
       "table", "amp", value::Value::real(0.3)},
      // A coefficient field of a stencil on a ring.
      {R"(port base = 0.2
kappa = for i in 0..30 { base + 0.1 * sin(0.4 * i) }
state u = for i in 0..30 { if i == 7 then 1.0 else 0.0 }
every none {
  u <- for i in 0..30 { u[i] + kappa[i] * (u[mod(i - 1, 30)] - 2.0 * u[i] + u[mod(i + 1, 30)]) }
}
)",
       "kappa", "base", value::Value::real(0.05)},
      // Weights read through a function.
      {R"(port rate = 0.5
weights = for k in 0..3 { exp(-rate * k) }
spread(x) = x * sum(weights) / 3.0
state u = for i in 0..20 { 0.1 * i }
every none {
  u <- for i in 0..20 { spread(u[i]) + 0.01 }
}
)",
       "weights", "rate", value::Value::real(0.25)},
  };
  for (const Case& shape : cases) {
    SCOPED_TRACE(shape.source);
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      Lowered compiled(shape.source);
      Lowered evaluated(shape.source);
      auto stepper = first_stepper(compiled, target);
      ASSERT_TRUE(stepper) << stepper.error();
      const graph::Symbol* symbol = kernel::find_symbol(compiled.elaborated.symbols, shape.steady);
      ASSERT_EQ(stepper->cuts().size(), 1u);
      EXPECT_EQ(stepper->cuts()[0].node, symbol->node);
      for (int round = 0; round < 2; ++round) {
        for (int step = 0; step < 2; ++step) {
          ASSERT_TRUE(stepper->load(compiled.graph, compiled.evaluator));
          ASSERT_TRUE(stepper->run(compiled.graph, compiled.evaluator));
          ASSERT_TRUE(stepper->commit(compiled.evaluator));
          ASSERT_TRUE(evaluated.step());
        }
        EXPECT_EQ(*compiled.evaluator.port("u"), *evaluated.evaluator.port("u"));
        compiled.evaluator.seed_port(shape.port, shape.later);
        evaluated.evaluator.seed_port(shape.port, shape.later);
      }
    }
  }
}

TEST(SteadyFields, AStepReadsAFieldThatTheHostGivesOverItsBoxWithNoCheckOfEachRead) {
  // A pull whose masses are read only within a reach: a read under the `if` is checked at each
  // pass, unless the box that it reads is a constant of the unit.
  Lowered document(R"(n = 64
state p = for i in 0..n { 0.1 * i }
m = for i in 0..n { 1.0 + 0.5 * sin(0.3 * i) }
every none {
  p <- for i in 0..n {
    p[i] + 0.001 * (reduce a := 0.0 for j in 0..n {
      d := p[j] - p[i]
      if abs(d) < 0.5 then a + m[j] * d else a
    })
  }
}
)");
  const graph::AgentDef& update = document.elaborated.agents[0];
  for (Target target : {Target::Bytecode, Target::Wasm}) {
    spec::Realization realization = spec::Realization::faithful(target, Width::F64);
    auto stepper = first_stepper(document, target);
    ASSERT_TRUE(stepper) << stepper.error();
    ASSERT_EQ(stepper->cuts().size(), 1u);
    EXPECT_EQ(stepper->cuts()[0].box, (std::vector<StatedAxis>{{0, 64}}));
    auto site_checks = [&](std::span<const Cut> cuts) {
      Result<Unit> unit =
          lower_step(document.graph, document.elaborated.symbols, document.elaborated.agents,
                     update.writes[0].name, update.line, realization, cuts);
      EXPECT_TRUE(unit) << unit.error();
      std::size_t checks = 0;
      if (!unit) return checks;
      EXPECT_TRUE(prepare(*unit, target));
      for_each_statement(unit->body, [&](const Stmt& statement) {
        const auto* check = statement.as<stmt::Check>();
        checks += check && check->code == FailCode::SiteRead;
      });
      return checks;
    };
    EXPECT_EQ(site_checks(stepper->cuts()), 0u);
    std::vector<Cut> unboxed(stepper->cuts().begin(), stepper->cuts().end());
    unboxed[0].box.clear();
    EXPECT_GT(site_checks(unboxed), 0u);
  }
}

TEST(SteadyFields, AnArmOfAChoiceByASingleTruthIsLeftToTheKernelAndWhatItReadsIsNot) {
  // The sown field is computed at the one step that takes it, straight into the port.
  Lowered document(R"(kappa = for i in 0..9 { 0.1 + 0.05 * sin(0.3 * i) }
state t = 0
state u = for i in 0..9 { 0.0 }
every none {
  t <- t + 1
  u <- if t == 0 then for i in 0..9 { if i == 4 then 1.0 else 0.0 }
    else for i in 0..9 { u[i] + kappa[i] * (u[mod(i + 1, 9)] - u[i]) }
}
)");
  const graph::Symbol* kappa = kernel::find_symbol(document.elaborated.symbols, "kappa");
  ASSERT_NE(kappa, nullptr);
  for (Target target : {Target::Bytecode, Target::Wasm}) {
    auto stepper = first_stepper(document, target);
    ASSERT_TRUE(stepper) << stepper.error();
    ASSERT_EQ(stepper->cuts().size(), 1u);
    EXPECT_EQ(stepper->cuts()[0].node, kappa->node);
  }
}

TEST(SteadyFields, ACostlyTermOfAnUpdateThatReadsOnlyItsSiteIsGivenByTheHostAndLeavesTheLoop) {
  struct Case {
    std::string_view source;
    std::size_t cuts;           ///< 1 where the term moves to a field that the host gives.
    std::string_view function;  ///< What the unit holds only where it computes the term itself.
  };
  const Case cases[] = {
      // A drift of the coordinate on a ring.
      {R"(state u = for i in 0..50 { 0.5 }
every none { u <- for i in 0..50 { u[i] + 0.00001 * sin(0.5 * i) } }
)",
       1, "Sin"},
      // A source on a plate held at its rim, over the box of the clause that reads it.
      {R"(state u = for (i, j) in [6, 5] { 0.0 }
every none {
  u <- for (i, j) in [6, 5] {
    in [0..1, 0..5] { 0.0 }
    in [5..6, 0..5] { 0.0 }
    in [1..5, 0..5] { u[i, j] + 0.01 * exp(-((0.3 * i - 1.5) * (0.3 * i - 1.5) + 0.1 * j * j)) }
  }
}
)",
       1, "Exp"},
      // A forcing by a function of the site, under an arm of an `if` on the state.
      {R"(forcing(i) = 0.001 * sin(0.5 * i) * cos(0.1 * i)
state u = for i in 0..50 { 0.0 }
every none { u <- for i in 0..50 { if u[i] > 0.5 then 0.9 * u[i] else u[i] + forcing(i) } }
)",
       1, "Cos"},
      // A term of one axis of a plate, which the kernel works out once a step along that axis
      // where a field over the plate would cost a read at each site.
      {R"(state u = for (i, j) in [6, 5] { 1.0 * j }
every none { u <- for (i, j) in [6, 5] { u[i, j] + 0.01 * sin(0.3 * i) } }
)",
       0, "Sin"},
      // A term of the state, which changes at each step.
      {R"(state u = for i in 0..50 { 0.5 }
every none { u <- for i in 0..50 { u[i] + 0.00001 * sin(0.5 * i + u[i]) } }
)",
       0, "Sin"},
      // A product of Ints under an arm may overflow where the arm is not taken.
      {R"(state u = for i in 0..50 { 0.0 }
every none { u <- for i in 0..50 { if u[i] > 0.5 then 0.9 * u[i] else u[i] + sin(1.0 * (i * i)) } }
)",
       0, "Sin"},
  };
  for (const auto& [source, cuts, function] : cases) {
    SCOPED_TRACE(source);
    Lowered document(source);
    const graph::AgentDef& update = document.elaborated.agents[0];
    for (Target target : {Target::Bytecode, Target::Wasm}) {
      spec::Realization realization = spec::Realization::faithful(target, Width::F64);
      auto stepper = first_stepper(document, target);
      ASSERT_TRUE(stepper) << stepper.error();
      ASSERT_EQ(stepper->cuts().size(), cuts);
      Result<Unit> unit =
          lower_step(document.graph, document.elaborated.symbols, document.elaborated.agents,
                     update.writes[0].name, update.line, realization, stepper->cuts());
      ASSERT_TRUE(unit) << unit.error();
      ASSERT_TRUE(prepare(*unit, target));
      std::string text = dump(*unit, unit->body);
      if (cuts > 0) {
        EXPECT_THAT(text, Not(HasSubstr(function)));
      } else {
        EXPECT_THAT(text, HasSubstr(function));
      }
    }
  }
}

}  // namespace
}  // namespace sorvel::kernel::lower
