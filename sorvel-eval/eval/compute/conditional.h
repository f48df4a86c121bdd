// `if`, whose value has the fiber at which its two branches meet.
#pragma once

#include "sorvel-eval/eval/request.h"

namespace sorvel_eval::eval::compute {

EvalResult operate(Request& request, NodeId node, const Op::Conditional& choice);

}  // namespace sorvel_eval::eval::compute
