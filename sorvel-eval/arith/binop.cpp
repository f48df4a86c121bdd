#include "sorvel-eval/arith/binop.h"

#include <algorithm>

#include "sorvel-eval/arith/affine.h"
#include "sorvel-eval/arith/compare.h"
#include "sorvel-eval/arith/complex.h"
#include "sorvel-eval/arith/geometry.h"
#include "sorvel-eval/arith/lift.h"
#include "sorvel-eval/arith/plane_loops.h"
#include "sorvel-eval/arith/product.h"
#include "sorvel-eval/arith/promote.h"
#include "sorvel-eval/arith/rational.h"
#include "sorvel-eval/arith/sum.h"
#include "sorvel-eval/arith/zip.h"
#include "sorvel/graph/wording.h"

namespace sorvel_eval::eval::arith::binop {
namespace {

using arith::lift::as_field;

bool is_integral(const Value& value) { return value.is_int() || is_field_of(value, ElemKind::Int); }
bool is_truth(const Value& value) { return value.is_bool() || is_field_of(value, ElemKind::Bool); }

bool is_text(const Value& value) {
  const Value::List* items = value.if_list();
  if (!items) return value.is_str();
  return !items->empty() && std::ranges::all_of(*items, &Value::is_str);
}

/// Whether a number scales this fiber.
bool is_section(const Elem& fiber) {
  return fiber.is(ElemKind::Vec) || fiber.is(ElemKind::Mat) || fiber.is(ElemKind::Form) ||
         fiber.is(ElemKind::Metric);
}

Result<Value> with_absent(BinOp op, const Value& a, const Value& b) {
  if (is_equality(op)) return Value::boolean((a.kind() == b.kind()) == (op == BinOp::Eq));
  if (op != BinOp::Or) return base::Failure(err_absent(op_sym(op)));
  if (!a.is_none()) {
    return base::fail(
        "`or` reads a default over a left operand whose fiber is `T|None` — its value where it is "
        "present, the right operand where it is absent; this `or` met `none` on its right, as the "
        "default, where a present value belongs — put the value that may be absent on the left, "
        "`m or 0.0` (R:absence-flow)");
  }
  return base::fail(
      "`or` reads a default over a left operand whose fiber is `T|None` — its value where it is "
      "present, the right operand where it is absent; this `or` met `none` on a left operand whose "
      "declaration states no absence, so state it, `state m: Real|None = none` (R:absence-flow, "
      "R:stated-fiber)");
}

Result<Value> join_truths(BinOp op, const Value& a, const Value& b) {
  if (a.is_bool() && b.is_bool()) {
    return Value::boolean(op == BinOp::And ? a.as_bool() && b.as_bool()
                                           : a.as_bool() || b.as_bool());
  }
  if (!is_truth(a) || !is_truth(b)) {
    return base::fail(
        "`{}` joins two truths, got {} and {} — the fiber it reads is `Bool`, which a comparison "
        "decides: `a > b` gives one at every site of a field, and `if` selects a value from one{}",
        op_sym(op), a.type_name(), b.type_name(),
        op == BinOp::Or ? "; `or` also reads a default over a left operand whose fiber is "
                          "`T|None`, which is stated at its declaration"
                        : "");
  }
  ArrayRef left = as_field(a);
  ArrayRef right = as_field(b);
  zip::ZipPlan plan = TRY(zip::zip_plan(op_sym(op), *left, *right));
  return plan.truths(loops::truth_op(op, left->plane(), right->plane()));
}

/// Refuses text and truth, in that order.
Result<> require_arithmetic(BinOp op, const Value& a, const Value& b) {
  if (is_text(a) || is_text(b)) {
    if (op == BinOp::Add) {
      return base::Failure(sorvel::graph::kind::refuse_text_add(a.type_name(), b.type_name()));
    }
    return base::fail(
        "`{}` over text, and text carries no arithmetic — `<>` is the one operator two strings "
        "take, and it joins them",
        op_sym(op));
  }
  if (is_truth(a) || is_truth(b)) {
    return base::fail(
        "`{}` must take numbers; {} is truth, and truth has no arithmetic — `and`, `or` and `not` "
        "combine two truths, `if` selects a value from one, and one answer over a whole field of "
        "them is the `reduce` that says what one truth adds",
        op_sym(op), (is_truth(a) ? a : b).type_name());
  }
  if (a.is_array()) TRY(require_numeric_components(op_sym(op), a.as_array().elem()));
  if (b.is_array()) TRY(require_numeric_components(op_sym(op), b.as_array().elem()));
  return {};
}

/// `*`, `/` and `^` where a fiber is neither Real nor Int.
Result<Value> fibered_product(BinOp op, const Value& a, const Value& b) {
  const Elem& left = a.as_array().elem();
  const Elem& right = b.as_array().elem();
  auto are = [&](ElemKind first, ElemKind second) { return left.is(first) && right.is(second); };
  using enum ElemKind;

  if (op == BinOp::Pow && are(Form, Form)) return fiber::wedge(a.as_array(), b.as_array());
  if (op == BinOp::Mul && are(Mat, Mat)) return fiber::mat_product(a.as_array(), b.as_array());
  if (op == BinOp::Div && are(Mat, Mat)) {
    return base::fail(
        "`/` over a Mat — multiply against the inverse: `a * inv(b)` (R:group-fiber)");
  }
  if (op == BinOp::Mul && (are(Vec, Mat) || are(Mat, Vec))) {
    return base::fail(
        "`*` is the matrix product — a matrix acts on a vector through `@` (R:group-fiber)");
  }
  if (op == BinOp::Mul && are(Metric, Metric)) {
    return base::fail(
        "`*` between metrics — a metric is no algebra: a scalar scales one elementwise, and "
        "`pull(g, m)` transforms one (R:group-fiber)");
  }

  auto [x, y] = fiber::promoted(a.array_ref(), b.array_ref());
  if (op == BinOp::Mul && is_real_or_int(left) && is_section(right)) {
    return fiber::scale_sections(op, *y, *x, /*number_first=*/true);
  }
  if (op != BinOp::Pow && is_section(left) && is_real_or_int(right)) {
    return fiber::scale_sections(op, *x, *y, /*number_first=*/false);
  }
  return base::Failure(fiber::err_fiber_scale(op, x->elem(), y->elem()));
}

Result<Value> two_fields(BinOp op, const Value& a, const Value& b) {
  bool numbers = is_real_or_int(a.as_array().elem()) && is_real_or_int(b.as_array().elem());
  if (!numbers && !is_additive(op)) return fibered_product(op, a, b);

  auto [x, y] = fiber::promoted(a.array_ref(), b.array_ref());
  if (x->elem() != y->elem()) return base::Failure(err_equal_fibers(op, x->elem(), y->elem()));
  if (x->elem().is(ElemKind::Int)) return zip::int_field_zip(op, *x, *y);
  return zip::field_zip(op, *x, *y);
}

Result<> require_scalable(BinOp op, const Elem& fiber, bool number_first) {
  if (is_real_or_int(fiber) || op == BinOp::Mul || (op == BinOp::Div && !number_first)) return {};
  if (number_first) {
    return base::fail(
        "`{}` with a number on the left needs a Real or Int fibered array, got {} — a number "
        "scales a vector fiber through `*`, and a vector fiber divides by a number",
        op_sym(op), fiber.fmt());
  }
  return base::fail(
      "`{}` with a number needs a Real or Int fibered array, got {} — a number scales a vector "
      "fiber through `*` and `/`",
      op_sym(op), fiber.fmt());
}

Result<Value> field_and_number(BinOp op, const ArrayData& field, const Value& number,
                               bool number_first) {
  TRY(require_scalable(op, field.elem(), number_first));
  Plane single = number.is_int() ? Plane::single(number.as_int()) : Plane::single(number.as_real());
  auto combine = [&](auto loop, const Plane& plane) {
    return number_first ? loop(op, single, plane) : loop(op, plane, single);
  };

  Planes planes;
  if (field.elem().is(ElemKind::Int) && number.is_int()) {
    planes.push_back(TRY(combine(loops::int_op, field.plane())));
    return Value::array(field.with_planes(Elem::integer(), std::move(planes)));
  }
  Elem fiber = field.elem().realified();
  for (const Plane& plane : field.planes()) {
    PlaneKind kind = value::plane_kind(fiber.leaf_at(planes.size()));
    planes.push_back(combine(loops::real_op, plane).converted(kind));
  }
  return Value::array(field.with_planes(std::move(fiber), std::move(planes)));
}

/// Several rules could object to one pair, so their order decides which sentence is given.
Result<Value> arithmetic(BinOp op, const Value& a, const Value& b) {
  auto either = [&](ElemKind kind) { return is_field_of(a, kind) || is_field_of(b, kind); };

  if (a.is_range() || b.is_range()) {
    return base::fail(
        "`{}` must take numbers; a {} is an index space — read one with `shape`, `len`, `start`, "
        "`upper`, `shift`, `interior` and `exterior`",
        op_sym(op), (a.is_range() ? a : b).type_name());
  }
  if (op == BinOp::Div && is_integral(a) && is_integral(b)) {
    return fiber::int_division(*as_field(a), *as_field(b));
  }
  if (op == BinOp::Act) return fiber::action_binop(a, b);
  if (fiber::rational_operands(a, b)) return fiber::rational_binop(op, a, b);
  if (either(ElemKind::Product)) return eval::arith::fiber::product_binop(op, a, b);
  if (either(ElemKind::Sum)) return eval::arith::fiber::sum_binop(op, a, b);
  TRY(require_arithmetic(op, a, b));
  if (either(ElemKind::Site) || either(ElemKind::Affine)) return affine_binop(op, a, b);
  if (either(ElemKind::Extent)) return site_binop(op, a, b);
  if (fiber::complex_operands(a, b)) return fiber::complex_binop(op, a, b);
  if (either(ElemKind::SO2) || either(ElemKind::SO3)) return fiber::group_binop(op, a, b);
  if (a.is_array() && b.is_array()) return two_fields(op, a, b);
  if (a.is_list() || b.is_list()) return base::Failure(err_list_arith());
  if (a.is_array() && b.is_number()) return field_and_number(op, a.as_array(), b, false);
  if (a.is_number() && b.is_array()) return field_and_number(op, b.as_array(), a, true);
  return base::fail("unsupported operands: {} and {}", a.type_name(), b.type_name());
}

/// Kept out of `binop`, so that two plain numbers do not pay for its frame.
[[gnu::noinline]] Result<Value> dispatch(BinOp op, const Value& a, const Value& b) {
  if (a.is_none() || b.is_none()) return with_absent(op, a, b);
  if (is_comparison(op)) return compare(op, a, b);
  if (op == BinOp::And || op == BinOp::Or) return join_truths(op, a, b);
  return arithmetic(op, a, b);
}

}  // namespace

Result<Value> binop(BinOp op, const Value& a, const Value& b) {
  if (a.is_int() && b.is_int()) {
    if (is_comparison(op)) return Value::boolean(holds(op, a.as_int(), b.as_int()));
    if (op <= BinOp::Pow && op != BinOp::Div) {
      return Value::integer(TRY(int_ring(op, a.as_int(), b.as_int())));
    }
  } else if (a.is_number() && b.is_number()) {
    double x = *value::as_f64(a);
    double y = *value::as_f64(b);
    if (op <= BinOp::Pow) return Value::real(field_op(op, x, y));
    if (is_comparison(op)) return Value::boolean(holds(op, x, y));
  }
  return dispatch(op, a, b);
}

bool is_real_product(const Value& x, const Value& y) {
  bool fields = is_field_of(x, ElemKind::Real) && is_field_of(y, ElemKind::Real);
  if (fields) return x.as_array().same_box(y.as_array());
  return (is_field_of(x, ElemKind::Real) && y.is_number()) ||
         (x.is_number() && is_field_of(y, ElemKind::Real));
}

std::optional<Value> combined_product(BinOp op, bool product_first, const Value& x, const Value& y,
                                      const Value& z) {
  const ArrayData& box = (x.is_array() ? x : y).as_array();
  if (!is_field_of(z, ElemKind::Real) || !z.as_array().same_box(box)) return std::nullopt;
  auto plane_of = [](const Value& factor) {
    if (factor.is_array()) return factor.as_array().plane();
    return factor.is_int() ? Plane::single(factor.as_int()) : Plane::single(factor.as_real());
  };
  const ArrayData& other = z.as_array();
  Plane combined =
      loops::combined_product(op, product_first, plane_of(x), plane_of(y), other.plane());
  Planes planes;
  planes.push_back(combined.converted(value::plane_kind(other.elem().leaf_at(0))));
  return lift::finish(lift::box_of(other), other.elem(), std::move(planes));
}

std::optional<std::vector<std::string_view>> strings_of(const Value& value) {
  if (!is_text(value)) return std::nullopt;
  if (value.is_str()) return std::vector<std::string_view>{value.as_str()};
  std::vector<std::string_view> texts;
  texts.reserve(value.as_list().size());
  for (const Value& item : value.as_list()) texts.push_back(item.as_str());
  return texts;
}

}  // namespace sorvel_eval::eval::arith::binop
