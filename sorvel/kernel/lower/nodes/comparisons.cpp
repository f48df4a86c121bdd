// The operators that answer a truth.

#include <algorithm>

#include "sorvel/kernel/lower/nodes/nodes.h"

namespace sorvel::kernel::lower {
namespace {

using graph::BinOp;
using value::ElemKind;

struct Comparison {
  BinOp code;
  BOp of_ints;
  BOp of_reals;
};

constexpr Comparison comparisons[] = {
    {BinOp::Eq, BOp::IEq, BOp::Eq}, {BinOp::Ne, BOp::INe, BOp::Ne}, {BinOp::Lt, BOp::ILt, BOp::Lt},
    {BinOp::Le, BOp::ILe, BOp::Le}, {BinOp::Gt, BOp::IGt, BOp::Gt}, {BinOp::Ge, BOp::IGe, BOp::Ge},
};

Ex none_test(Lo& lo, const Op::Binary& op) {
  NodeId tested = lo.kinds.of(op.lhs).is(K::None) ? op.rhs : op.lhs;
  Ex present = lo.presence(tested).value_or(lo.boolean(true));
  return op.code == BinOp::Eq ? lo.logical_not(present) : present;
}

/// Leaf by leaf. Rationals are held reduced, so that serves them too.
Ex compare(Lo& lo, const Op::Binary& op) {
  const Comparison& row = *std::ranges::find(comparisons, op.code, &Comparison::code);
  const value::Elem& left = lo.elem_of(op.lhs);
  const value::Elem& right = lo.elem_of(op.rhs);
  bool rational = left.is(ElemKind::Rational) || right.is(ElemKind::Rational);
  auto leaf = [&](NodeId operand, std::size_t j) {
    bool is_denominator_of_int = rational && j == 1 && lo.elem_of(operand).is(ElemKind::Int);
    return is_denominator_of_int ? lo.integer(1) : lo.at(operand, j);
  };

  std::optional<Ex> answer;
  for (std::size_t j = 0; j < std::max(left.dim(), right.dim()); ++j) {
    Ex x = leaf(op.lhs, j);
    Ex y = leaf(op.rhs, j);
    Ex holds = lo.ty_of(x) == Ty::Int && lo.ty_of(y) == Ty::Int
                   ? lo.bin(row.of_ints, x, y)
                   : lo.bin(row.of_reals, lo.conv(x, Ty::Real), lo.conv(y, Ty::Real));
    answer = lo.join(op.code == BinOp::Ne ? BOp::Or : BOp::And, answer, holds);
  }
  return answer.value_or(lo.boolean(op.code != BinOp::Ne));
}

}  // namespace

void comparison(Lo& lo, NodeId node, const Op::Binary& op) {
  if (lo.kinds.of(op.lhs).is(K::None) || lo.kinds.of(op.rhs).is(K::None)) {
    lo.put(node, none_test(lo, op));
  } else if (op.code == BinOp::And || op.code == BinOp::Or) {
    BOp connective = op.code == BinOp::And ? BOp::And : BOp::Or;
    lo.put(node, lo.bin(connective, lo.truth_at(op.lhs), lo.truth_at(op.rhs)));
  } else {
    lo.put(node, compare(lo, op));
  }
}

}  // namespace sorvel::kernel::lower
