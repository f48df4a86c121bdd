// The builtins that work in ℤ alone. A result that an Int cannot hold is refused, never wrapped.
#pragma once

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::math {

/// `div` and `mod`, which are Euclidean: a remainder is never negative.
Result<Value> quotient(const BuiltinCall& call);
Result<Value> remainder(const BuiltinCall& call);

/// Over two's complement.
Result<Value> bit_and(const BuiltinCall& call);
Result<Value> bit_or(const BuiltinCall& call);
Result<Value> bit_xor(const BuiltinCall& call);

/// The sum of an Int field. Every running total must fit.
Result<Value> int_reduce(const ArrayData& field);

Result<Value> bincount(const BuiltinCall& call);

}  // namespace sorvel_eval::builtins::math
