// Sums, means and deviations. Reals are added one after the other, in site order from +0.0 and at
// the compute width, since the order decides the rounding that every engine must repeat.
#pragma once

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::math {

Result<Value> sum(const BuiltinCall& call);
Result<Value> mean(const BuiltinCall& call);

/// `std`: that of the population, whose divisor is n.
Result<Value> std_dev(const BuiltinCall& call);

}  // namespace sorvel_eval::builtins::math
