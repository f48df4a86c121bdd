// Fires updates on the evaluator. Each guard, write and period has a step budget of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sorvel-eval/eval/evaluator.h"

namespace sorvel_eval::eval::agent {

enum class Step : std::uint8_t {
  Fired,  ///< The batch was committed.
  Held,   ///< The guard was false.
};

/// A failure opens with the update's line, and commits nothing.
Result<Step> step_agent(const Graph& graph, Evaluator& evaluator,
                        const sorvel::graph::AgentDef& agent);

/// What `step_agent` would commit, or nothing where the guard is false. It commits nothing.
Result<std::optional<std::vector<PortWrite>>> batch_of(const Graph& graph, Evaluator& evaluator,
                                                       const sorvel::graph::AgentDef& agent);

/// The first half of `step_agent`. An update without a guard always passes.
Result<bool> guard_passes(const Graph& graph, Evaluator& evaluator,
                          const sorvel::graph::AgentDef& agent);

/// A positive, finite number of seconds; nothing for an update that runs as fast as it can.
Result<std::optional<double>> agent_period(const Graph& graph, Evaluator& evaluator,
                                           const sorvel::graph::AgentDef& agent);

}  // namespace sorvel_eval::eval::agent
