// The binary operators on single numbers, and the sentences that several of their rules share.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "sorvel-eval/vocabulary.h"
#include "sorvel/syntax/ast.h"
#include "sorvel/value/num.h"

namespace sorvel_eval::eval::arith {

using sorvel::ast::BinOp;

inline bool is_real_or_int(const Elem& fiber) {
  return fiber.is(ElemKind::Real) || fiber.is(ElemKind::Int);
}

/// Whether `value` is an array, of any rank, whose fiber is of that kind.
inline bool is_field_of(const Value& value, ElemKind kind) {
  return value.is_array() && value.as_array().elem().is(kind);
}

namespace binop {

/// The operator as refusals quote it.
inline std::string_view op_sym(BinOp op) { return sorvel::ast::spelling(op); }

constexpr bool is_additive(BinOp op) { return op == BinOp::Add || op == BinOp::Sub; }
constexpr bool is_equality(BinOp op) { return op == BinOp::Eq || op == BinOp::Ne; }
constexpr bool is_comparison(BinOp op) { return sorvel::ast::comparison_op(op).has_value(); }

/// `+ - * / ^` in `T`.
template <class T>
T real_ring(BinOp op, T x, T y) {
  using enum sorvel::ast::ArithmeticOp;
  // Not operators of a ring: they fall to the last rule.
  switch (sorvel::ast::arithmetic_op(op).value_or(Pow)) {
    case Add: return x + y;
    case Sub: return x - y;
    case Mul: return x * y;
    case Div: return x / y;
    case Pow:
    default: return y == 2 ? x * x : std::pow(x, y);
  }
}

/// `+ - * / ^` at the compute width. It never refuses, and an exponent of 2 squares. Inline, since
/// a comprehension's body calls it at every site.
inline double field_op(BinOp op, double x, double y) {
  return num::is_single() ? real_ring<float>(op, x, y) : real_ring(op, x, y);
}

/// Exact `+ - * ^`. A result outside the Int range is refused, and so is a negative exponent.
Result<std::int64_t> int_ring(BinOp op, std::int64_t a, std::int64_t b);

/// A List stands where an array belongs.
std::string err_list_arith();

/// The operator met `none`.
std::string err_absent(std::string_view op);

std::string err_equal_fibers(BinOp op, const Elem& a, const Elem& b);

/// Refuses a Vector of truths or of sums, whose planes arithmetic would corrupt.
Result<> require_numeric_components(std::string_view op, const Elem& fiber);

}  // namespace binop
}  // namespace sorvel_eval::eval::arith
