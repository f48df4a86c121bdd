// The case analysis over operations, and the cases that only hand their operands on. Every case
// gets its operands from `Request::child` and passes their refusals on as they are. It words a
// refusal of its own as a bare reason, in front of which the request puts the node's formula.
#pragma once

#include "sorvel-eval/eval/request.h"

namespace sorvel_eval::eval::compute {

/// The case that computes operations of the form of `op`.
Operation operation_of(const Op& op);

}  // namespace sorvel_eval::eval::compute
