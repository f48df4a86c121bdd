// Port values written as text, as `--set` gives them. The command line and the window share this.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel-eval/eval/evaluator.h"

namespace sorvel_eval::plan {

/// The value of an expression that sees nothing of any document, under the step ceiling.
Result<sorvel::value::Value> set_expression(std::string_view text);

/// A port that holds text takes the words as they are written, or else one quoted string; any other
/// port takes an expression.
Result<sorvel::value::Value> set_value(std::string_view text, bool holds_text);

/// Never null. The refusal lists the ports that there are.
Result<const sorvel::graph::Symbol*> port_named(std::span<const sorvel::graph::Symbol> symbols,
                                                std::string_view name);

/// Reads each `name=value` against what the seeded ports hold, enters it in the evaluator's
/// `overrides`, and gives the writes in order. The caller then empties the ports and seeds again.
/// It stops at the first word that is refused.
Result<std::vector<sorvel_eval::eval::PortWrite>> read_overrides(
    const sorvel::graph::Graph& graph, std::span<const sorvel::graph::Symbol> symbols,
    sorvel_eval::eval::Evaluator& evaluator, std::span<const std::string> words);

}  // namespace sorvel_eval::plan
