// The least and the greatest: of a collection, of several arguments, and where it lies.
#pragma once

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::math {

/// `min` and `max`: of the sites of one argument, or of two and more at every site. They go
/// component by component, pass a NaN on, and take the later of two equal Reals.
Result<Value> extreme(const BuiltinCall& call, num::Bi which);

/// `argmin` and `argmax`: the coordinate of the first extreme site.
Result<Value> arg_extreme(const BuiltinCall& call, num::Bi which);

}  // namespace sorvel_eval::builtins::math
