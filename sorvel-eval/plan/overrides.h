// Port values written as text, as `--set` gives them. The command line and the window share this.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel-eval/eval/evaluator.h"

namespace sorvel_eval::plan {

/// The document whose fibers, functions and bindings a value given from outside may name: its path,
/// from which its uses are found, and its text. Empty, the value sees no document.
struct Scope {
  std::string_view path;
  std::string_view source;
};

/// The value of an expression read as a line of `scope` would read it, under the step ceiling.
/// Only a fault of that line refuses it.
Result<sorvel::value::Value> set_expression(std::string_view text, const Scope& scope);

/// A port that holds text takes the words as they are written, or else one quoted string; any other
/// port takes an expression.
Result<sorvel::value::Value> set_value(std::string_view text, bool holds_text, const Scope& scope);

/// Never null. The refusal lists the ports that there are.
Result<const sorvel::graph::Symbol*> port_named(std::span<const sorvel::graph::Symbol> symbols,
                                                std::string_view name);

/// Reads each `name=value` against what the seeded ports hold, enters it in the evaluator's
/// `overrides`, and gives the writes in order. The caller then empties the ports and seeds again.
/// It stops at the first word that is refused.
Result<std::vector<sorvel_eval::eval::PortWrite>> read_overrides(
    const sorvel::graph::Graph& graph, std::span<const sorvel::graph::Symbol> symbols,
    sorvel_eval::eval::Evaluator& evaluator, std::span<const std::string> words,
    const Scope& scope);

}  // namespace sorvel_eval::plan
