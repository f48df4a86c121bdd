// How each operation computes its node. An operation gets its operands from `Request::child` and
// passes their refusals on as they are. It words a refusal of its own as a bare reason, in front of
// which the request puts the node's formula.
#pragma once

#include "sorvel-eval/eval/request.h"

namespace sorvel_eval::eval::compute {

/// The case that computes operations of the form of `op`.
Operation operation_of(const Op& op);

// reads.cpp
EvalResult operate(Request& request, NodeId node, const Op::Port& read);
EvalResult operate(Request& request, NodeId node, const Op::State& state);
EvalResult operate(Request& request, NodeId node, const Op::Slot& read);

// conditional.cpp
EvalResult operate(Request& request, NodeId node, const Op::Conditional& choice);

// subscript.cpp
EvalResult operate(Request& request, NodeId node, const Op::Subscript& subscript);
EvalResult operate(Request& request, NodeId node, const Op::Component& read);
EvalResult operate(Request& request, NodeId node, const Op::Range& range);

// call.cpp
EvalResult operate(Request& request, NodeId node, const Op::Call& call);

// fold.cpp, for_walk.cpp and each_walk.cpp
EvalResult operate(Request& request, NodeId node, const Op::Fold& fold);
EvalResult for_node(Request& request, NodeId node, const Op::Comprehension& header);
EvalResult each_node(Request& request, const Op::Comprehension& header);

}  // namespace sorvel_eval::eval::compute
