// The builtins that read the samples of a rank-1 field in order: `sort`, `median` and `cumsum`.
#pragma once

#include <bit>
#include <cstdint>

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::math {

/// Inverts all but the sign of a negative pattern, which is its own inverse.
constexpr std::int64_t reflect_negative(std::int64_t bits) {
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

/// An Int that sorts as `x` does in the total order of IEEE 754: −0 before +0, and a NaN beyond the
/// infinity of its sign.
constexpr std::int64_t order_key(double x) {
  return reflect_negative(std::bit_cast<std::int64_t>(x));
}

Result<Value> sort(const BuiltinCall& call);
Result<Value> median(const BuiltinCall& call);
Result<Value> cumsum(const BuiltinCall& call);

}  // namespace sorvel_eval::builtins::math
