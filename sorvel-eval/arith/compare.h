// The six comparisons, as `binop` hands them on.
#pragma once

#include "sorvel-eval/arith/operators.h"

namespace sorvel_eval::eval::arith::binop {

/// Compares two numbers of one type.
template <class T>
constexpr bool holds(BinOp comparison, T x, T y) {
  using enum sorvel::ast::ComparisonOp;
  // Not comparisons: they fall to the last rule.
  switch (sorvel::ast::comparison_op(comparison).value_or(Ge)) {
    case Eq: return x == y;
    case Ne: return x != y;
    case Lt: return x < y;
    case Le: return x <= y;
    case Gt: return x > y;
    case Ge:
    default: return x >= y;
  }
}

/// Compares every pair but two plain numbers, or one with `none` in it. Where an operand is a
/// field, it gives a truth at every site.
Result<Value> compare(BinOp op, const Value& a, const Value& b);

}  // namespace sorvel_eval::eval::arith::binop
