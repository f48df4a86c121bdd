// The unary operators, and `<>`.
#pragma once

#include "sorvel-eval/vocabulary.h"

namespace sorvel_eval::eval::arith::binop {

/// Unary `-` and `+`. They reach into every component of a product and the held variant of a sum.
Result<Value> neg(const Value& operand);
Result<Value> pos(const Value& operand);

/// `not`, of a Bool or a field of them.
Result<Value> logical_not(const Value& operand);

/// `a <> b` of two texts, two Lists or two Maps. A key of both Maps keeps its place in `a` and
/// takes its value from `b`.
Result<Value> join(const Value& a, const Value& b);

}  // namespace sorvel_eval::eval::arith::binop
