// Subscripts, component reads and ranges. This decides what each selector is; select.h reads.
#pragma once

#include "sorvel-eval/eval/request.h"

namespace sorvel_eval::eval::compute {

EvalResult operate(Request& request, NodeId node, const Op::Subscript& subscript);
EvalResult operate(Request& request, NodeId node, const Op::Component& read);
EvalResult operate(Request& request, NodeId node, const Op::Range& range);

}  // namespace sorvel_eval::eval::compute
