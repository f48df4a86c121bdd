// The six comparisons, as `binop` hands them on.
#pragma once

#include "sorvel-eval/eval/arith/operators.h"

namespace sorvel_eval::eval::arith::binop {

/// One truth for two plain values, and a truth at every site where an operand is a field. Neither
/// operand is `none`.
Result<Value> compare(BinOp op, const Value& a, const Value& b);

template <class T>
constexpr bool holds(BinOp comparison, T x, T y) {
  switch (comparison) {
    case BinOp::Eq: return x == y;
    case BinOp::Ne: return x != y;
    case BinOp::Lt: return x < y;
    case BinOp::Le: return x <= y;
    case BinOp::Gt: return x > y;
    default: return x >= y;
  }
}

}  // namespace sorvel_eval::eval::arith::binop
