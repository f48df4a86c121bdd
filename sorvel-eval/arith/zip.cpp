#include "sorvel-eval/arith/zip.h"

#include "base/checked.h"
#include "base/small_vector.h"
#include "base/text.h"
#include "sorvel-eval/arith/plane_loops.h"
#include "sorvel/value/store.h"

namespace sorvel_eval::eval::arith::zip {

Result<> ZipPlan::room_for(const Elem& fiber) const {
  TRY(value::checked_sites(shape, fiber));
  return {};
}

Result<ZipPlan> zip_plan(std::string_view op, const ArrayData& a, const ArrayData& b) {
  if (a.same_box(b)) return ZipPlan{lift::box_of(a)};
  if (b.rank() == 0) return ZipPlan{lift::box_of(a), false, true};
  if (a.rank() == 0) return ZipPlan{lift::box_of(b), true, false};
  return base::Failure(err_boxes(op, a, b));
}

std::string err_boxes(std::string_view op, const ArrayData& a, const ArrayData& b) {
  return base::format(
      "`{}` {}, and these differ — {} against {} — a bare number lifts, a range subscript "
      "restricts to a sub-box, and any other alignment is stated site by site: `for i in space(a) "
      "{{ … }}` reads both fields at global coordinates (R:located-field)",
      op, box_refusal_words, a.space().fmt(), b.space().fmt());
}

std::string shape_str(std::span<const std::size_t> shape) {
  return base::join(shape, "x", [](std::size_t extent) { return std::to_string(extent); });
}

Result<Value> field_zip(BinOp op, const ArrayData& a, const ArrayData& b) {
  ZipPlan plan = TRY(zip_plan(binop::op_sym(op), a, b));
  const Elem& fiber = a.elem();
  Planes planes;
  for (std::size_t p = 0; p < fiber.dim(); ++p) {
    Plane reals = loops::real_op(op, a.plane(p), b.plane(p));
    planes.push_back(reals.converted(value::plane_kind(fiber.leaf_at(p))));
  }
  return lift::finish(plan, fiber, std::move(planes));
}

Result<Value> int_field_zip(BinOp op, const ArrayData& a, const ArrayData& b) {
  ZipPlan plan = TRY(zip_plan(binop::op_sym(op), a, b));
  Planes planes;
  for (std::size_t p = 0; p < a.elem().dim(); ++p) {
    planes.push_back(TRY(loops::int_op(op, a.plane(p), b.plane(p))));
  }
  return lift::finish(plan, a.elem(), std::move(planes));
}

Result<Value> zip_sites(std::string_view op, const ArrayData& a, const ArrayData& b,
                        const Elem& fiber, SiteStep step) {
  ZipPlan plan = TRY(zip_plan(op, a, b));
  TRY(plan.room_for(fiber));
  std::size_t dim = fiber.dim();

  Planes planes;
  for (std::size_t p = 0; p < dim; ++p) planes.push_back(Plane::uninitialized<double>(plan.count));
  base::SmallVector<double*, 16> columns;
  for (Plane& plane : planes) columns.push_back(plane.writable<double>().data());

  value::store::SiteRead left = a.read();
  value::store::SiteRead right = b.read();
  base::SmallVector<double, 16> out(dim);
  for (std::size_t site = 0; site < plan.count; ++site) {
    TRY(step(left.at(plan.left(site)), right.at(plan.right(site)), out));
    for (std::size_t p = 0; p < dim; ++p) columns[p][site] = std::exchange(out[p], 0.0);
  }

  for (std::size_t p = 0; p < dim; ++p) {
    planes[p] = planes[p].converted(value::plane_kind(fiber.leaf_at(p)));
  }
  return lift::finish(plan, fiber, std::move(planes));
}

Result<Col> Col::sites(Leaf leaf, std::size_t count) {
  PlaneKind kind = value::plane_kind(leaf);
  TRY(base::checked_size("this field", {count}, value::element_bytes(kind)));
  return Col(Plane::zeros(kind, count));
}

}  // namespace sorvel_eval::eval::arith::zip
