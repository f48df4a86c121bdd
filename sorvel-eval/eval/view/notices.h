// What front ends ask about a document's views and ports, beside evaluating them.
#pragma once

#include <string>
#include <vector>

#include "sorvel-eval/eval/evaluator.h"

namespace sorvel_eval::eval::view {

/// A notice for each `gap` or `pad` of a block without cells, among the blocks that are written
/// into the rows of `root`. Nothing is evaluated.
std::vector<std::string> inert_spacing(const Graph& graph, NodeId root);

/// Whether a word given for `symbol` is meant as text rather than as an expression. `current` is
/// its present value, or null.
bool holds_text(const Graph& graph, const sorvel::graph::Symbol& symbol, const Value* current);

/// The literal of `value`, or the name of its type when it has none.
std::string show(const Value& value);

}  // namespace sorvel_eval::eval::view
