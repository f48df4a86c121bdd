// Gives ports their first values, and settles which values survive a new text.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "sorvel-eval/eval/evaluator.h"

namespace sorvel_eval::eval::seed {

/// Gives each port of `order` its override, or else its initial value, and forgets the ports that
/// are gone. A `state` port that holds a value of the same sort keeps it, with a notice when its
/// initial has changed. Call it after every elaboration: when the graph's revision has moved, it
/// also drops every remembered result.
///
/// It answers a message for each port that failed. Such a port keeps the value it had, and
/// otherwise reads as a refusal.
std::vector<std::string> seed_ports(const Graph& graph,
                                    std::span<const sorvel::graph::Symbol> symbols,
                                    std::span<const std::string> order, Evaluator& evaluator);

/// Seeds only the ports that hold no value.
std::vector<std::string> seed_missing_ports(const Graph& graph,
                                            std::span<const sorvel::graph::Symbol> symbols,
                                            std::span<const std::string> order,
                                            Evaluator& evaluator);

/// An Int or a fraction as a Real, when `initial` gives a Real; any other `value` as it is.
Value promoted_to(Evaluator& evaluator, const Graph& graph, NodeId initial, Value value);

/// The failures of the cells of a block and of the blocks in it, as far as their results are
/// current. Those of expressions that already have a diagnostic are left out.
std::vector<std::string> contained(const Evaluator& evaluator, const Value& value);

}  // namespace sorvel_eval::eval::seed
