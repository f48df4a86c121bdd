#include "sorvel-eval/arith/affine.h"

#include <optional>

#include "sorvel-eval/arith/binop.h"
#include "sorvel-eval/arith/lift.h"
#include "sorvel-eval/arith/plane_loops.h"
#include "sorvel-eval/arith/zip.h"

namespace sorvel_eval::eval::arith::binop {
namespace {

std::optional<Elem> module_of(const Value& value) {
  return value.is_array() ? value.as_array().elem().affine_module() : std::nullopt;
}

bool is_extent(const Value& value) { return is_field_of(value, ElemKind::Extent); }

/// A point and its displacement from the origin have the same planes.
Value relabelled(const Value& value, const Elem& fiber) {
  return Value::array(arith::lift::as_field(value)->part(fiber, 0));
}

bool displaces(const Value& value, const Elem& module) {
  std::optional<Elem> fiber = value.site_fiber();
  return fiber && (*fiber == module || (module.is(ElemKind::Real) && fiber->is(ElemKind::Int)));
}

base::Failure err_site_rule(BinOp op, const Value& a, const Value& b) {
  return base::fail(
      "`{}` between {} and {} — a site is a position and an extent a displacement: `t - s` is the "
      "extent between two sites, `s + e` moves a site by an extent, and extents add, subtract and "
      "scale by an Int; `0 of s` reads a coordinate out to ℤ's own arithmetic (R:site-value)",
      op_sym(op), a.type_name(), b.type_name());
}

base::Failure err_point_rule(BinOp op, const Value& a, const Value& b, const Elem& module) {
  if (module.is(ElemKind::Extent)) return err_site_rule(op, a, b);
  return base::fail(
      "`{0}` between {1} and {2} — a point is a position and its {3} a displacement: `q - p` is "
      "the {3} between two points, and `p + d` moves a point by one; `0 of p` reads a coordinate "
      "out (R:affine-fiber)",
      op_sym(op), a.type_name(), b.type_name(), module.fmt());
}

base::Failure err_axes(BinOp op, const Value& a, const Value& b) {
  return base::fail(
      "`{}` between a {} and a {}: a site or an extent names one coordinate per axis, so the two "
      "must name the same number of axes",
      op_sym(op), a.as_array().elem().fmt(), b.as_array().elem().fmt());
}

Result<Value> two_points(BinOp op, const Value& a, const Value& b, const Elem& module) {
  const Elem& left = a.as_array().elem();
  const Elem& right = b.as_array().elem();
  if (is_additive(op) && left != right) {
    if (left.is(ElemKind::Site) && right.is(ElemKind::Site)) return err_axes(op, a, b);
    return base::Failure(err_equal_fibers(op, left, right));
  }
  if (op != BinOp::Sub) return err_point_rule(op, a, b, module);
  return binop(op, relabelled(a, module), relabelled(b, *right.affine_module()));
}

Result<Value> moved_point(BinOp op, const Value& a, const Value& b, const Elem& module,
                          bool point_first) {
  const Value& point = point_first ? a : b;
  const Value& displacement = point_first ? b : a;
  bool moves = op == BinOp::Add || (op == BinOp::Sub && point_first);
  if (!moves) return err_point_rule(op, a, b, module);
  if (!displaces(displacement, module)) {
    if (module.is(ElemKind::Extent) && is_extent(displacement)) return err_axes(op, a, b);
    return err_point_rule(op, a, b, module);
  }
  Value from_origin = relabelled(point, module);
  Value moved = TRY(point_first ? binop(op, from_origin, b) : binop(op, a, from_origin));
  return relabelled(moved, point.as_array().elem());
}

Result<Value> scaled_extent(const ArrayData& extent, std::int64_t factor) {
  Planes planes;
  for (const Plane& axis : extent.planes()) {
    planes.push_back(TRY(loops::int_op(BinOp::Mul, axis, Plane::single(factor))));
  }
  return Value::array(extent.with_planes(extent.elem(), std::move(planes)));
}

}  // namespace

Result<Value> affine_binop(BinOp op, const Value& a, const Value& b) {
  std::optional<Elem> left = module_of(a);
  std::optional<Elem> right = module_of(b);
  if (left && right) return two_points(op, a, b, *left);
  return moved_point(op, a, b, left ? *left : *right, left.has_value());
}

Result<Value> site_binop(BinOp op, const Value& a, const Value& b) {
  if (is_additive(op) && is_extent(a) && is_extent(b)) {
    if (a.as_array().elem() != b.as_array().elem()) return err_axes(op, a, b);
    return zip::int_field_zip(op, a.as_array(), b.as_array());
  }
  if (op == BinOp::Mul && a.is_int()) return scaled_extent(b.as_array(), a.as_int());
  if (op == BinOp::Mul && b.is_int()) return scaled_extent(a.as_array(), b.as_int());
  return err_site_rule(op, a, b);
}

}  // namespace sorvel_eval::eval::arith::binop
