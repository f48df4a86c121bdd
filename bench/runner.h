// Steps a document flat out through the schedule, for the benchmarks of kernels.
#pragma once

#include <string_view>

#include "sorvel-eval/schedule/schedule.h"
#include "sorvel-jit/host/kernels.h"
#include "sorvel-jit/nodes.h"
#include "tests/support/document.h"

namespace sorvel_jit::host {

/// Its evaluator has no step ceiling, and hosts nodes on the same engine as the updates.
class Runner final : public sorvel_eval::schedule::Driver {
 public:
  Runner(std::string_view source, Engine engine)
      : document_(source, "bench.sorv", unbounded(engine, source)),
        kernels_(engine, {}, document_.elaborated.agents.size()) {}

  bool advance(std::uint64_t steps) {
    namespace schedule = sorvel_eval::schedule;
    const auto& agents = document_.elaborated.agents;
    auto plan = schedule::Schedule::create(document_.graph, document_.evaluator, agents, {});
    schedule::Bounds bounds{.steps = steps};
    return plan.value()
               .advance_with(document_.graph, document_.evaluator, agents, bounds, false, *this)
               .committed == steps;
  }

  Result<Step> fire(const Graph& graph, Evaluator& evaluator, std::size_t update) override {
    const auto& elaborated = document_.elaborated;
    return kernels_.step(graph, elaborated.symbols, elaborated.agents, evaluator, update);
  }

  /// Takes many steps of a lone update in one call of its kernel, as `sorvel run` does.
  std::uint64_t fire_run(const Graph& graph, Evaluator& evaluator, std::size_t update,
                         std::uint64_t most, bool until_repeat) override {
    return kernels_.run(graph, evaluator, update, most, until_repeat);
  }

  bool fire_once() { return fire(document_.graph, document_.evaluator, 0) == Step::Fired; }

  test::Document& document() { return document_; }

 private:
  static Evaluator unbounded(Engine engine, std::string_view source) {
    Evaluator evaluator;
    evaluator.step_ceiling = SIZE_MAX;
    std::vector<Symbol> symbols = sorvel::graph::Document(source).elaborated.symbols;
    evaluator.realizer = std::make_shared<nodes::Nodes>(engine, std::move(symbols));
    return evaluator;
  }

  double clock() override { return 0; }
  bool sleep(double) override { return false; }
  bool should_stop() override { return false; }
  void report(Evaluator&, std::uint64_t, double, const std::vector<bool>&) override {}
  void retract(std::size_t update) override { kernels_.retract(update); }

  test::Document document_;
  Kernels kernels_;
};

}  // namespace sorvel_jit::host
