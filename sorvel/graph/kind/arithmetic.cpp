#include "sorvel/graph/kind/arithmetic.h"

#include <algorithm>

#include "sorvel/graph/kind_lattice.h"
#include "sorvel/value/read.h"

namespace sorvel::graph::kind {
namespace {

using value::Elem;
using value::ElemKind;
using Fiber = std::optional<Elem>;

Fiber when(bool condition, const Elem& fiber) { return condition ? Fiber(fiber) : std::nullopt; }

bool is_additive(BinOp code) { return code == BinOp::Add || code == BinOp::Sub; }

bool is_scaling(BinOp code) { return code == BinOp::Mul || code == BinOp::Div; }

bool is_exact(const Elem& fiber) { return fiber.is(ElemKind::Int) || fiber.is(ElemKind::Rational); }

bool is_linear(const Elem& fiber) {
  return fiber.is(ElemKind::Vec) || fiber.is(ElemKind::Mat) || fiber.is(ElemKind::Form) ||
         fiber.is(ElemKind::Metric);
}

bool holds_position(const Elem& fiber) {
  if (const value::ProductDef* product = fiber.product_def()) {
    return std::ranges::any_of(product->fields, holds_position, &value::Field::fiber);
  }
  return fiber.is(ElemKind::Site) || fiber.is(ElemKind::Affine);
}

bool has_only_numbers(const Elem& product) {
  return std::ranges::all_of(product.product_def()->fields, is_real_or_int, &value::Field::fiber);
}

/// Positions move by their displacements, and differ by one.
Fiber lattice_bin(BinOp code, const Elem& a, const Elem& b) {
  auto displaces = [](const Elem& step, const Elem& module) {
    return step == module || (module.is(ElemKind::Real) && step.is(ElemKind::Int));
  };
  Fiber module_a = a.affine_module();
  Fiber module_b = b.affine_module();
  if (module_a && module_b) return when(code == BinOp::Sub && a == b, *module_a);
  if (module_a) return when(is_additive(code) && displaces(b, *module_a), a);
  if (module_b) return when(code == BinOp::Add && displaces(a, *module_b), b);
  if (code != BinOp::Mul) return std::nullopt;
  if (a.is(ElemKind::Extent)) return when(b.is(ElemKind::Int), a);
  return when(a.is(ElemKind::Int) && b.is(ElemKind::Extent), b);
}

Fiber number_or_fibered_bin(BinOp code, const Elem& a, const Elem& b) {
  if (!is_number(a) || !is_number(b)) return fibered_bin(code, a, b);
  Fiber met = meet_elem(a, b);
  return code == BinOp::Div && met == Elem::integer() ? Elem::rational() : met;
}

Fiber rational_bin(BinOp code, const Elem& a, const Elem& b) {
  if (is_additive(code)) return when(a.rationalized() == b.rationalized(), a.rationalized());
  if (code == BinOp::Pow) return when(a.leaf().is(ElemKind::Rational) && is_exact(b), a);
  if (is_exact(b)) return a.rationalized();
  return when(code == BinOp::Mul && is_exact(a), b.rationalized());
}

/// A sum computes within the variant that it holds, so each payload must take its own result.
Fiber sum_bin(BinOp code, const Elem& a, const Elem& b) {
  const Elem& sum = a.sum_def() ? a : b;
  const Elem& other = a.sum_def() ? b : a;
  if (other != sum && !is_real_or_int(other)) return std::nullopt;
  for (const value::Field& variant : sum.sum_def()->variants) {
    Fiber result = number_or_fibered_bin(code, a.sum_def() ? variant.fiber : a,
                                         b.sum_def() ? variant.fiber : b);
    if (!result || !value::embed_plan(variant.fiber, *result)) return std::nullopt;
  }
  return sum;
}

Fiber product_bin(BinOp code, const Elem& a, const Elem& b) {
  if (a == b) return when(!holds_position(a) && (is_additive(code) || has_only_numbers(a)), a);
  if (is_real_or_int(b)) return when(is_scaling(code) || has_only_numbers(a), a);
  if (!is_real_or_int(a)) return std::nullopt;
  return when(code == BinOp::Mul || (is_additive(code) && has_only_numbers(b)), b);
}

}  // namespace

std::optional<Elem> arith_elem(BinOp code, const Elem& a, const Elem& b) {
  if (Fiber moved = lattice_bin(code, a, b)) return moved;
  return number_or_fibered_bin(code, a, b);
}

std::optional<Elem> fibered_bin(BinOp code, const Elem& a, const Elem& b) {
  if (code == BinOp::Act) {
    if (!a.is(ElemKind::Mat) || real_vector_width(b) != a.columns()) return std::nullopt;
    return Elem::vec_of(Elem::real(), a.rows());
  }
  if (code > BinOp::Act || (is_number(a) && is_number(b))) return std::nullopt;
  if (code == BinOp::Mul && a.is(ElemKind::Mat) && b.is(ElemKind::Mat)) {
    return when(a.columns() == b.rows(), Elem::mat(a.rows(), b.columns()));
  }
  if (a.leaf().is(ElemKind::Rational) || b.leaf().is(ElemKind::Rational)) {
    return rational_bin(code, a, b);
  }
  if (a.sum_def() || b.sum_def()) return sum_bin(code, a, b);
  if (a.product_def() || b.product_def()) return product_bin(code, a, b);
  if (is_real_or_int(a)) return when(code == BinOp::Mul && is_linear(b), b);
  if (is_real_or_int(b)) return when(is_scaling(code) && is_linear(a), a);
  return when(is_additive(code) && a == b, a);
}

}  // namespace sorvel::graph::kind
