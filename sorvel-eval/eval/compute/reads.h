// The reads of ports, of the instances of `state` locals, and of what headers bind.
#pragma once

#include "sorvel-eval/eval/request.h"

namespace sorvel_eval::eval::compute {

EvalResult operate(Request& request, NodeId node, const Op::Port& read);
EvalResult operate(Request& request, NodeId node, const Op::State& state);
EvalResult operate(Request& request, NodeId node, const Op::Slot& read);

}  // namespace sorvel_eval::eval::compute
