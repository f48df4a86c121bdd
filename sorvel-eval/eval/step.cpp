#include "sorvel-eval/eval/step.h"
#include "sorvel-eval/builtins/reals.h"

#include <cmath>

namespace sorvel_eval::eval::agent {

using sorvel::graph::AgentDef;

Result<bool> guard_passes(const Graph& graph, Evaluator& evaluator, const AgentDef& agent) {
  if (!agent.guard) return true;
  EvalResult guard = evaluator.eval_capped(graph, *agent.guard);
  if (!guard) return base::fail("line {}: guard: {}", agent.line, guard.error().text());
  if (guard->is_bool()) return guard->as_bool();
  return base::fail("line {}: guard must be Bool, got {}", agent.line, guard->type_name());
}

Result<std::optional<std::vector<PortWrite>>> batch_of(const Graph& graph, Evaluator& evaluator,
                                                       const AgentDef& agent) {
  if (!TRY(guard_passes(graph, evaluator, agent))) return std::nullopt;
  std::vector<PortWrite> batch;
  batch.reserve(agent.writes.size());
  for (const auto& [port, node] : agent.writes) {
    EvalResult written = evaluator.eval_capped(graph, node);
    if (!written) return base::fail("line {}: {}", agent.line, written.error().text());
    batch.emplace_back(port, *std::move(written));
  }
  return batch;
}

Result<Step> step_agent(const Graph& graph, Evaluator& evaluator, const AgentDef& agent) {
  std::optional<std::vector<PortWrite>> batch = TRY(batch_of(graph, evaluator, agent));
  if (!batch) return Step::Held;
  Result<> committed = evaluator.commit(*std::move(batch));
  if (!committed) return base::fail("line {}: {}", agent.line, committed.error());
  return Step::Fired;
}

Result<std::optional<double>> agent_period(const Graph& graph, Evaluator& evaluator,
                                           const AgentDef& agent) {
  EvalResult period = evaluator.eval_capped(graph, agent.period);
  if (!period) return base::fail("an update's period: {}", period.error().text());
  if (period->is_none()) return std::nullopt;
  Value number = builtins::as_reals(*period);
  std::optional<double> seconds = value::as_f64(number);
  if (!seconds) {
    return base::fail("an update's period must be a number of seconds, or `none`, got {}",
                      period->type_name());
  }
  if (std::isfinite(*seconds) && *seconds > 0) return seconds;
  return base::fail("an update's period must be positive, got {}", number.fmt());
}

}  // namespace sorvel_eval::eval::agent
