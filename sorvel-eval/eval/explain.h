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

/// For an operator that met fields over two boxes: where each operand came from, and its box.
std::string boxes_differ(const Request& request, NodeId node, const Op::Binary& binary,
                         const Value& left, const Value& right);

}  // namespace sorvel_eval::eval::explain
