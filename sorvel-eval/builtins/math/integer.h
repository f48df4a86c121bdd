// The builtins that work in ℤ alone. A result that an Int cannot hold is refused, never wrapped.
#pragma once

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::math {

/// `div` and `mod`, which are Euclidean: a remainder is never negative.
Result<Value> quotient(const Call& call);
Result<Value> remainder(const Call& call);

/// Over two's complement.
Result<Value> bit_and(const Call& call);
Result<Value> bit_or(const Call& call);
Result<Value> bit_xor(const Call& call);

/// The sum of an Int field. Every running total must fit.
Result<Value> int_reduce(const ArrayData& field);

Result<Value> bincount(const Call& call);

}  // namespace sorvel_eval::builtins::math
