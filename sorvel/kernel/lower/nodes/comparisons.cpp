#include "sorvel/kernel/lower/nodes/comparisons.h"

#include <algorithm>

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

Ex none_test(Lowering& lowering, const Op::Binary& op) {
  NodeId tested = lowering.context.kinds.of(op.lhs).is(KernelKind::None) ? op.rhs : op.lhs;
  Ex present = lowering.bindings.presence(tested).value_or(lowering.build.boolean(true));
  return op.code == BinOp::Eq ? lowering.build.logical_not(present) : present;
}

/// Whether two truths are equal, or differ, as a choice between the second and its negation: a
/// truth stays a truth, as it is where a vote of Bools is turned over, rather than becoming a Real
/// to compare.
Ex compare_truths(Lowering& lowering, BinOp code, Ex x, Ex y) {
  Ex not_y = lowering.build.logical_not(y);
  return code == BinOp::Eq ? lowering.build.sel(x, y, not_y) : lowering.build.sel(x, not_y, y);
}

/// Leaf by leaf. Rationals are held reduced, so that serves them too.
Ex compare(Lowering& lowering, const Op::Binary& op) {
  const Comparison& row = *std::ranges::find(comparisons, op.code, &Comparison::code);
  const value::Elem& left = lowering.context.elem_of(op.lhs);
  const value::Elem& right = lowering.context.elem_of(op.rhs);
  bool rational = left.is(ElemKind::Rational) || right.is(ElemKind::Rational);
  auto leaf = [&](NodeId operand, std::size_t j) {
    bool is_denominator_of_int =
        rational && j == 1 && lowering.context.elem_of(operand).is(ElemKind::Int);
    return is_denominator_of_int ? lowering.build.integer(1) : lowering.values.at(operand, j);
  };

  std::optional<Ex> answer;
  for (std::size_t j = 0; j < std::max(left.dim(), right.dim()); ++j) {
    Ex x = leaf(op.lhs, j);
    Ex y = leaf(op.rhs, j);
    Ty x_ty = lowering.build.ty_of(x);
    Ty y_ty = lowering.build.ty_of(y);
    bool equality = op.code == BinOp::Eq || op.code == BinOp::Ne;
    Ex holds = x_ty == Ty::Int && y_ty == Ty::Int ? lowering.build.bin(row.of_ints, x, y)
               : equality && x_ty == Ty::Bool && y_ty == Ty::Bool
                   ? compare_truths(lowering, op.code, x, y)
                   : lowering.build.bin(row.of_reals, lowering.build.conv(x, Ty::Real),
                                        lowering.build.conv(y, Ty::Real));
    answer = lowering.build.join(op.code == BinOp::Ne ? BOp::Or : BOp::And, answer, holds);
  }
  return answer.value_or(lowering.build.boolean(op.code != BinOp::Ne));
}

/// Two single values of which one may be absent are equal when both are absent, or both present
/// and equal.
Ex compare_with_absence(Lowering& lowering, const Op::Binary& op) {
  Ex yes = lowering.build.boolean(true);
  Ex left = lowering.bindings.presence(op.lhs).value_or(yes);
  Ex right = lowering.bindings.presence(op.rhs).value_or(yes);
  Ex both = lowering.build.bin(BOp::And, left, right);
  Ex neither = lowering.build.bin(BOp::And, lowering.build.logical_not(left),
                                  lowering.build.logical_not(right));
  Ex values = compare(lowering, op);
  return lowering.build.sel(both, values,
                            op.code == BinOp::Eq ? neither : lowering.build.logical_not(neither));
}

bool may_be_absent(const Lowering& lowering, const Op::Binary& op) {
  bool is_equality = op.code == BinOp::Eq || op.code == BinOp::Ne;
  return is_equality && (lowering.bindings.presence(op.lhs) || lowering.bindings.presence(op.rhs));
}

}  // namespace

void comparison(Lowering& lowering, NodeId node, const Op::Binary& op) {
  if (lowering.context.kinds.of(op.lhs).is(KernelKind::None) ||
      lowering.context.kinds.of(op.rhs).is(KernelKind::None)) {
    lowering.values.put(node, none_test(lowering, op));
  } else if (op.code == BinOp::And || op.code == BinOp::Or) {
    BOp connective = op.code == BinOp::And ? BOp::And : BOp::Or;
    lowering.values.put(node, lowering.build.bin(connective, lowering.values.truth_at(op.lhs),
                                                 lowering.values.truth_at(op.rhs)));
  } else if (may_be_absent(lowering, op) && lowering.context.kinds.of(node).rank == 0) {
    lowering.values.put(node, compare_with_absence(lowering, op));
  } else {
    lowering.values.put(node, compare(lowering, op));
  }
}

}  // namespace sorvel::kernel::lower
