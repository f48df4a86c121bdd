#include "sorvel-eval/arith/compare.h"

#include "base/checked.h"
#include "sorvel-eval/arith/geometry.h"
#include "sorvel-eval/arith/lift.h"
#include "sorvel-eval/arith/plane_loops.h"
#include "sorvel-eval/arith/product.h"
#include "sorvel-eval/arith/promote.h"
#include "sorvel-eval/arith/sum.h"
#include "sorvel-eval/arith/zip.h"
#include "sorvel/value/rational.h"

namespace sorvel_eval::eval::arith::binop {
namespace {

base::Failure err_compare(BinOp op, const Value& a, const Value& b) {
  return base::fail("cannot {} {} and {}", is_equality(op) ? "compare" : "order", a.type_name(),
                    b.type_name());
}

Result<Value> compare_plain(BinOp op, const Value& a, const Value& b) {
  auto number_or_list = [](const Value& value) { return value.is_number() || value.is_list(); };
  if (number_or_list(a) && number_or_list(b)) return base::Failure(err_list_arith());
  bool has_equality = a.kind() == b.kind() && (a.is_bool() || a.is_str() || a.is_range());
  if (!is_equality(op) || !has_equality) return err_compare(op, a, b);
  return Value::boolean((a == b) == (op == BinOp::Eq));
}

std::string err_group_compare(BinOp op, const Elem& rotation) {
  std::string_view distance = rotation.is(ElemKind::SO2) ? "abs" : "norm";
  if (is_equality(op)) {
    return base::format(
        "`{}` over a {} — a rotation round-trips through its chart within a rounding granule, and "
        "a unit quaternion double-covers the rotation it names, so exact equality decides less "
        "than it says: ask how far apart two rotations are, `{}(log(inv(a) * b)) < tol` "
        "(R:group-fiber)",
        op_sym(op), rotation.fmt(), distance);
  }
  return base::format(
      "`{}` over a {} — a group declares no order, and the angle between two rotations is what "
      "compares them: `{}(log(inv(a) * b))` (R:group-fiber)",
      op_sym(op), rotation.fmt(), distance);
}

Result<> refuse_rotations(BinOp op, const Elem& a, const Elem& b) {
  for (const Elem* operand : {&a, &b}) {
    if (fiber::is_rotation(*operand)) return base::Failure(err_group_compare(op, *operand));
  }
  for (const Elem* operand : {&a, &b}) {
    const value::ProductDef* product = operand->product_def();
    for (std::size_t i = 0; product && i < product->fields.size(); ++i) {
      const Elem& component = product->fields[i].fiber;
      if (!fiber::is_rotation(component)) continue;
      return base::Failure(eval::arith::fiber::err_component(op_sym(op), *operand, i,
                                                             err_group_compare(op, component)));
    }
  }
  return {};
}

bool is_ordered(const Elem& fiber) {
  return fiber.is(ElemKind::Real) || fiber.is(ElemKind::Int) || fiber.is(ElemKind::Rational);
}

base::Failure err_fiber_order(BinOp op, const Elem& fiber) {
  switch (fiber.kind()) {
    case ElemKind::Bool:
      return base::fail(
          "`{}` must order two numbers; this operand is a Bool — truth has no order: ask which "
          "truth a value is with `==`, and count the matching sites with a `reduce`",
          op_sym(op));
    case ElemKind::Vec:
      return base::fail(
          "`{}` must order two numbers; this operand is a {} — a vector has no order, so order a "
          "component of it, which `0 of v` reads out",
          op_sym(op), fiber.fmt());
    case ElemKind::Complex:
      return base::fail(
          "`{}` must order its operands; ℂ has no order — order by modulus with `abs`, which is "
          "what a comparison over complex data means",
          op_sym(op));
    case ElemKind::Site:
    case ElemKind::Extent:
      return base::fail(
          "`{}` must order its operands; ℤ^k has no order of its own, and a lexicographic one "
          "would be a convention this language does not set — compare a coordinate, which `0 of i` "
          "reads out",
          op_sym(op));
    case ElemKind::Affine:
      return base::fail(
          "`{}` must order its operands; {} is a fiber of positions and declares no order of its "
          "own — compare a coordinate, which `0 of p` reads out to its module {} (R:affine-fiber)",
          op_sym(op), fiber.fmt(), fiber.affine_def()->module.fmt());
    case ElemKind::Real:
    case ElemKind::Int:
    case ElemKind::Rational:
    case ElemKind::Color:
    case ElemKind::SO2:
    case ElemKind::SO3:
    case ElemKind::Mat:
    case ElemKind::Form:
    case ElemKind::Metric:
    case ElemKind::Product:
    case ElemKind::Sum:
    default:
      return base::fail(
          "`{}` must order two numbers; this operand is a {} — a fiber has no order, and the "
          "number a comparison over it means is the one the document names",
          op_sym(op), fiber.fmt());
  }
}

Result<> require_order(BinOp op, const Elem& a, const Elem& b) {
  for (const Elem* operand : {&a, &b}) {
    if (!operand->is(ElemKind::Product)) continue;
    return base::fail(
        "`{}` over {} — a product declares no order; compare a component, one of {} "
        "(R:product-fiber)",
        op_sym(op), eval::arith::fiber::product_named(*operand), operand->product_def()->names());
  }
  for (const Elem* operand : {&a, &b}) {
    if (!operand->is(ElemKind::Sum)) continue;
    return base::fail(
        "`{}` over {} — a sum declares no order; read the variant with `match` and compare its "
        "payload, one of {} (R:sum-fiber)",
        op_sym(op), eval::arith::fiber::sum_named(*operand), operand->sum_def()->names());
  }
  for (const Elem* operand : {&a, &b}) {
    if (!is_ordered(*operand)) return err_fiber_order(op, *operand);
  }
  return {};
}

/// Each plane is compared in its own kind, so an Int beside Reals stays exact.
Plane equality(BinOp op, const ArrayData& a, const ArrayData& b, std::size_t count) {
  std::size_t dim = a.elem().dim();
  if (dim == 0) return Plane::filled(PlaneKind::Bool, count, Sample::boolean(op == BinOp::Eq));
  Plane truths = loops::comparison(op, a.plane(0), b.plane(0));
  for (std::size_t p = 1; p < dim; ++p) {
    truths = loops::truth_op(op == BinOp::Eq ? BinOp::And : BinOp::Or, truths,
                             loops::comparison(op, a.plane(p), b.plane(p)));
  }
  return truths;
}

Plane rational_order(BinOp op, const ArrayData& a, const ArrayData& b, const zip::ZipPlan& plan) {
  Plane truths = Plane::uninitialized<std::uint8_t>(plan.count);
  std::span out = truths.writable<std::uint8_t>();
  for (std::size_t site = 0; site < plan.count; ++site) {
    value::rational::Rat x = a.rat_at(plan.left(site));
    value::rational::Rat y = b.rat_at(plan.right(site));
    out[site] = holds(op, base::Int128{x.num} * y.den, base::Int128{y.num} * x.den);
  }
  return truths;
}

Result<Value> compare_fields(BinOp op, const ArrayData& a, const ArrayData& b) {
  TRY(refuse_rotations(op, a.elem(), b.elem()));
  if (!is_equality(op)) TRY(require_order(op, a.elem(), b.elem()));
  if (a.elem() != b.elem()) return base::Failure(err_equal_fibers(op, a.elem(), b.elem()));

  zip::ZipPlan plan = TRY(zip::zip_plan(op_sym(op), a, b));
  if (is_equality(op)) return plan.truths(equality(op, a, b, plan.count));
  if (a.elem().is(ElemKind::Rational)) return plan.truths(rational_order(op, a, b, plan));
  return plan.truths(loops::comparison(op, a.plane(), b.plane()));
}

}  // namespace

Result<Value> compare(BinOp op, const Value& a, const Value& b) {
  if (!a.is_array() && !b.is_array()) return compare_plain(op, a, b);
  ArrayRef left = arith::lift::as_field(a);
  ArrayRef right = arith::lift::as_field(b);
  if (!left || !right) return err_compare(op, a, b);
  auto [x, y] = fiber::promoted(std::move(left), std::move(right));
  return compare_fields(op, *x, *y);
}

}  // namespace sorvel_eval::eval::arith::binop
