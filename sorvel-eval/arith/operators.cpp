#include "sorvel-eval/arith/operators.h"

#include <optional>

#include "base/checked.h"

namespace sorvel_eval::eval::arith::binop {
namespace {

/// Squares only while bits remain, so that a power that fits never overflows on the way.
std::optional<std::int64_t> checked_power(std::int64_t factor, std::int64_t exponent) {
  std::int64_t power = 1;
  while (true) {
    if ((exponent & 1) && __builtin_mul_overflow(power, factor, &power)) return std::nullopt;
    exponent >>= 1;
    if (exponent == 0) return power;
    if (__builtin_mul_overflow(factor, factor, &factor)) return std::nullopt;
  }
}

std::optional<std::int64_t> checked_ring(BinOp op, std::int64_t a, std::int64_t b) {
  using enum sorvel::ast::ArithmeticOp;
  // Not operators of the ring of Ints: they fall to the last rule.
  switch (sorvel::ast::arithmetic_op(op).value_or(Mul)) {
    case Add: return base::checked_add(a, b);
    case Sub: return base::checked_sub(a, b);
    case Pow: return checked_power(a, b);
    case Div:
    case Mul:
    default: return base::checked_mul(a, b);
  }
}

}  // namespace

Result<std::int64_t> int_ring(BinOp op, std::int64_t a, std::int64_t b) {
  if (op == BinOp::Pow && b < 0) {
    return base::fail(
        "`^` over Int must take an exponent of 0 or greater (a negative power leaves ℤ); this "
        "call's exponent is {} — write the base in ℝ, as `2.0 ^ -1`, for the reciprocal "
        "(R:int-fiber)",
        b);
  }
  if (auto result = checked_ring(op, a, b)) return *result;
  return base::fail(
      "`{0}` over Int: {1} {0} {2} leaves the Int range, −2⁶³ ..< 2⁶³ — an Int is exact at every "
      "width it holds, and one it cannot hold refuses rather than wrapping (R:int-fiber)",
      op_sym(op), a, b);
}

std::string err_list_arith() {
  return "a List where an array belongs — arithmetic and comparison run over arrays, so build one: "
         "`array(xs)` of a List of numbers, a field by `for i in 0..n { … }`, or `spread` and "
         "`reshape`";
}

std::string err_absent(std::string_view op) {
  return base::format(
      "`{}` must take present values; this call met `none`, and absence admits `==` and `!=` alone "
      "— guard the read with `== none`, mark the argument absence flows through (`f(x?, y)`), or "
      "put it in a container slot, where it draws nothing (R:absence-value, R:absence-flow)",
      op);
}

std::string err_equal_fibers(BinOp op, const Elem& a, const Elem& b) {
  return base::format("`{}` needs equal fibers, got {} and {}", op_sym(op), a.fmt(), b.fmt());
}

Result<> require_numeric_components(std::string_view op, const Elem& fiber) {
  if (!fiber.is(ElemKind::Vec)) return {};
  ElemKind leaf = fiber.leaf().kind();
  if (leaf != ElemKind::Bool && leaf != ElemKind::Sum) return {};
  return base::fail(
      "`{}` must take numbers; the components of a {} are no numbers — read one out with `0 of v`",
      op, fiber.fmt());
}

}  // namespace sorvel_eval::eval::arith::binop
