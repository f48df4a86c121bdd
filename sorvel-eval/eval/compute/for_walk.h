// `for`: walks a box of sites, and builds the field of its body's answers over that box.
#pragma once

#include "sorvel-eval/eval/request.h"

namespace sorvel_eval::eval::compute {

EvalResult for_node(Request& request, NodeId node, const Op::Comprehension& header);

}  // namespace sorvel_eval::eval::compute
