#include "sorvel-eval/builtins/math/exact.h"

namespace sorvel_eval::builtins::math {

std::vector<Rat> rat_column(const ArrayData& field, std::size_t k) {
  std::vector<Rat> column(field.count());
  for (std::size_t site = 0; site < column.size(); ++site) column[site] = field.rat_at(site, k);
  return column;
}

Planes rat_planes(std::span<const Rat> column) {
  Planes planes;
  for (std::int64_t Rat::*part : {&Rat::num, &Rat::den}) {
    Plane& plane = planes.emplace_back(Plane::uninitialized<std::int64_t>(column.size()));
    std::span out = plane.writable<std::int64_t>();
    for (std::size_t site = 0; site < out.size(); ++site) out[site] = column[site].*part;
  }
  return planes;
}

Value rat_rank0(Elem fiber, std::span<const Rat> components) {
  Planes planes;
  for (const Rat& component : components) planes.append(rat_planes({&component, 1}));
  return Value::array(ArrayData::from_planes({}, std::move(fiber), std::move(planes)));
}

}  // namespace sorvel_eval::builtins::math
