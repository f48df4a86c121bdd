// The functions of one number, and `clamp` and `atan2`, over numbers and site by site over fields.
// An argument outside a function's domain gives NaN or an infinity, never a refusal.
#pragma once

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::math {

/// It reaches into products and sums, but not into vectors. Only `abs` keeps Ints and fractions.
Result<Value> elementwise(std::string_view name, num::Un function, const Value& x);

/// These also map between rotation vectors and rotations.
Result<Value> exp(const BuiltinCall& call);
Result<Value> log(const BuiltinCall& call);

Result<Value> sign(const BuiltinCall& call);
Result<Value> floor(const BuiltinCall& call);
Result<Value> ilog2(const BuiltinCall& call);
Result<Value> clamp(const BuiltinCall& call);
Result<Value> atan2(const BuiltinCall& call);

}  // namespace sorvel_eval::builtins::math
