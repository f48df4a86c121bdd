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

/// Two single values of which one may be absent are equal when both are absent, or both present
/// and equal.
Ex compare_with_absence(Lo& lo, const Op::Binary& op) {
  Ex yes = lo.boolean(true);
  Ex left = lo.presence(op.lhs).value_or(yes);
  Ex right = lo.presence(op.rhs).value_or(yes);
  Ex both = lo.bin(BOp::And, left, right);
  Ex neither = lo.bin(BOp::And, lo.logical_not(left), lo.logical_not(right));
  Ex values = compare(lo, op);
  return lo.sel(both, values, op.code == BinOp::Eq ? neither : lo.logical_not(neither));
}

bool may_be_absent(const Lo& lo, const Op::Binary& op) {
  bool is_equality = op.code == BinOp::Eq || op.code == BinOp::Ne;
  return is_equality && (lo.presence(op.lhs) || lo.presence(op.rhs));
}

}  // namespace

void comparison(Lo& lo, NodeId node, const Op::Binary& op) {
  if (lo.kinds.of(op.lhs).is(K::None) || lo.kinds.of(op.rhs).is(K::None)) {
    lo.put(node, none_test(lo, op));
  } else if (op.code == BinOp::And || op.code == BinOp::Or) {
    BOp connective = op.code == BinOp::And ? BOp::And : BOp::Or;
    lo.put(node, lo.bin(connective, lo.truth_at(op.lhs), lo.truth_at(op.rhs)));
  } else if (may_be_absent(lo, op) && lo.kinds.of(node).rank == 0) {
    lo.put(node, compare_with_absence(lo, op));
  } else {
    lo.put(node, compare(lo, op));
  }
}

}  // namespace sorvel::kernel::lower
