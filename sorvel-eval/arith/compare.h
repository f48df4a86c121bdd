// The six comparisons, as `binop` hands them on.
#pragma once

#include "sorvel-eval/arith/operators.h"

namespace sorvel_eval::eval::arith::binop {

/// Compares two numbers of one type.
template <class T>
constexpr bool holds(BinOp comparison, T x, T y) {
  switch (comparison) {
    case BinOp::Eq: return x == y;
    case BinOp::Ne: return x != y;
    case BinOp::Lt: return x < y;
    case BinOp::Le: return x <= y;
    case BinOp::Gt: return x > y;
    case BinOp::Ge:
    // Not comparisons: they fall to the last rule.
    case BinOp::Add:
    case BinOp::Sub:
    case BinOp::Mul:
    case BinOp::Div:
    case BinOp::Pow:
    case BinOp::Act:
    case BinOp::And:
    case BinOp::Or:
    default: return x >= y;
  }
}

/// Compares every pair but two plain numbers, or one with `none` in it. Where an operand is a
/// field, it gives a truth at every site.
Result<Value> compare(BinOp op, const Value& a, const Value& b);

}  // namespace sorvel_eval::eval::arith::binop
