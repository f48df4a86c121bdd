// Blends values in the space that their fiber lives in: colours in OKLab, rotations along the
// shorter arc, and any other fiber leaf by leaf. Compiled kernels must give the same bits.
#pragma once

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::color {

/// Extrapolates outside 0..1.
Result<Value> mix(const BuiltinCall& call);

/// `interp` blends between the stops on both sides of each query, and `step` takes the value at the
/// stop before it. Both hold the end values beyond the stops.
Result<Value> interp(const BuiltinCall& call);

}  // namespace sorvel_eval::builtins::color
