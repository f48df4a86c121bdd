#include "fuzz/targets/targets.h"
#include "platform/os/thread.h"
#include "sorvel-eval/eval/evaluator.h"
#include "sorvel-eval/eval/seed.h"
#include "sorvel-eval/eval/step.h"
#include "sorvel/graph/elaborate/elaborate.h"

namespace fuzz {

namespace graph = sorvel::graph;
namespace eval = sorvel_eval::eval;

namespace {

/// Enough for every document of the language tests, and small enough that any input ends soon.
constexpr std::size_t step_budget = 20'000;
constexpr int update_passes = 3;

void evaluate(std::string_view source) {
  graph::workspace::Workspace workspace = graph::workspace::gather("fuzz.sorv", source);
  graph::Graph graph;
  graph::elaborate::Elaborated elaborated = graph::elaborate::elaborate(workspace, graph);

  eval::Evaluator evaluator;
  evaluator.step_ceiling = step_budget;
  evaluator.describe(elaborated.symbols, elaborated.agents);
  eval::seed::seed_ports(graph, elaborated.symbols, elaborated.order, evaluator);
  for (int pass = 0; pass < update_passes; ++pass) {
    for (const graph::AgentDef& agent : elaborated.agents) {
      std::ignore = eval::agent::step_agent(graph, evaluator, agent);
    }
  }
  for (const graph::Symbol& symbol : elaborated.symbols) {
    eval::EvalResult result = evaluator.eval_capped(graph, symbol.node);
    if (result) std::ignore = result->fmt();
  }
}

}  // namespace

void source_text(std::string_view bytes) {
  platform::os::Thread thread("fuzz", [&] { evaluate(bytes); });
}

}  // namespace fuzz
