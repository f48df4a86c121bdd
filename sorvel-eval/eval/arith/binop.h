// The binary operators of the language, over every kind of value. This is the reference whose bits
// the compiled engines must give.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "sorvel-eval/eval/arith/operators.h"

namespace sorvel_eval::eval::arith::binop {

/// `a op b`. Reals follow the compute width, and Ints and Rationals are exact. Two plain numbers
/// cost no allocation.
Result<Value> binop(BinOp op, const Value& a, const Value& b);

/// The text of a Str, or those of a List of Str that is not empty. They borrow from `value`.
std::optional<std::vector<std::string_view>> strings_of(const Value& value);

}  // namespace sorvel_eval::eval::arith::binop
