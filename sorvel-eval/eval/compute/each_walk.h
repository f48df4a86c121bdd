// `each`: walks a List, a Map or one axis, and builds the List of its body's answers.
#pragma once

#include "sorvel-eval/eval/request.h"

namespace sorvel_eval::eval::compute {

EvalResult each_node(Request& request, const Op::Comprehension& header);

}  // namespace sorvel_eval::eval::compute
