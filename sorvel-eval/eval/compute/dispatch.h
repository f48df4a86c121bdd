// The case analysis over operations, and the cases that only hand their operands on. Every case
// gets its operands from `Request::child` and passes their refusals on as they are. It words a
// refusal of its own as a bare reason, in front of which the request puts the node's formula.
#pragma once

#include "sorvel-eval/eval/request.h"

namespace sorvel_eval::eval::compute {

/// The case that computes operations of the form of `op`.
Operation operation_of(const Op& op);

/// Computes the links of a long chain that nests through last operands, `b ^ c ^ …`, `- - x` or
/// `0 of 1 of v`, that `operand` begins, from the innermost out, so that each finds its last
/// operand at hand and the spine is never recursed along. Each link still reads its other operands
/// first, so that it meets the failure that it would meet alone.
void ready_right(Request& request, NodeId operand);

}  // namespace sorvel_eval::eval::compute
