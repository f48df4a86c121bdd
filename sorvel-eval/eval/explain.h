// Words refusals with what the evaluator knows around them: formulas, operands, and their origins.
#pragma once

#include <string>
#include <string_view>

#include "sorvel-eval/eval/request.h"

namespace sorvel_eval::eval::explain {

/// "`a` is Str" when the node has a name, and "this value is Str" otherwise.
std::string describe(const Request& request, NodeId node, const Value& value);

/// `reason` behind the formula of `node` and the types of its named operands.
std::string in_context(Request& request, NodeId node, std::string_view reason);

/// `result` as the binding `binding` is told it. Equal formulas that bindings write apart share a
/// node, whose refusal is worded where it was first written: this quotes the text and the call of
/// the binding's own place instead.
EvalResult in_own_words(const Graph& graph, EvalResult result, std::string_view binding);

/// For an operator that met fields over two boxes: where each operand came from, and its box.
std::string boxes_differ(const Request& request, NodeId node, const Op::Binary& binary,
                         const Value& left, const Value& right);

}  // namespace sorvel_eval::eval::explain
