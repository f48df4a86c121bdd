#include "sorvel-eval/builtins/sites.h"

#include "sorvel-eval/arith/promote.h"

namespace sorvel_eval::builtins {

Value field_like(const ArrayData& field, Elem fiber, Planes planes) {
  for (std::size_t p = 0; p < planes.size(); ++p) {
    planes[p] = planes[p].converted(value::plane_kind(fiber.leaf_at(p)));
  }
  return Value::array(field.with_planes(std::move(fiber), std::move(planes)));
}

Result<Value> map_sites(const ArrayData& field, const Elem& fiber,
                        base::FunctionRef<Result<>(SiteIn site, SiteOut out)> step) {
  // A single site lines up with any box, so no refusal needs the name of an operator.
  return eval::arith::zip::zip_sites(
      "", field, eval::arith::fiber::int_rank0(0), fiber,
      [step](SiteIn site, SiteIn, SiteOut out) { return step(site, out); });
}

}  // namespace sorvel_eval::builtins
