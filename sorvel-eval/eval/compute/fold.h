// `reduce`, which keeps its last accumulator, and `fold`, which keeps them all.
#pragma once

#include "sorvel-eval/eval/request.h"

namespace sorvel_eval::eval::compute {

EvalResult operate(Request& request, NodeId node, const Op::Fold& fold);

}  // namespace sorvel_eval::eval::compute
