// Subscripts, component reads and ranges. This decides what each selector is; select.h reads.
#pragma once

#include "sorvel-eval/eval/request.h"

namespace sorvel_eval::eval::compute {

/// The subscript of the value of `base`, which is the subscript's base or, in a long chain
/// `u[0][1] …`, the link beneath it that failed.
EvalResult read_subscript(Request& request, const Op::Subscript& subscript, NodeId base);
EvalResult operate(Request& request, NodeId node, const Op::Component& read);
EvalResult operate(Request& request, NodeId node, const Op::Range& range);

}  // namespace sorvel_eval::eval::compute
