#include "sorvel-eval/builtins/color/components.h"

#include <algorithm>
#include <string>

#include "base/text.h"
#include "sorvel-eval/arith/operators.h"
#include "sorvel/value/read.h"

namespace sorvel_eval::builtins::color {

namespace lift = eval::arith::lift;

Result<Component> color_component(std::string_view name, std::string_view what,
                                  const Value& value) {
  if (std::optional<double> number = value::as_f64(value)) return Component(Plane::single(*number));
  const ArrayData* field = value.if_array();
  if (field && eval::arith::is_real_or_int(field->elem())) return Component(field->plane());
  if (auto numbers = value::as_series(value)) return Component(Plane::of(*std::move(numbers)));
  return base::fail("`{}`: {} must be a number, or a field of them; this value is {}", name, what,
                    value.type_name());
}

Result<std::size_t> zip_len(std::span<const std::size_t> lengths) {
  std::size_t count = lengths.empty() ? 1 : std::ranges::max(lengths);
  auto fits = [count](std::size_t length) { return length == 1 || length == count; };
  if (std::ranges::all_of(lengths, fits)) return count;
  return base::fail(
      "each channel must give one value apiece or one for all; the channels have {} value(s)",
      base::join(lengths, ", ", [](std::size_t length) { return std::to_string(length); }));
}

Result<Value> tabulate(const lift::Lift& box, const Elem& fiber, SiteFill fill) {
  std::size_t count = TRY(value::checked_sites(box.shape, fiber));
  std::size_t dim = fiber.dim();
  Planes planes;
  for (std::size_t p = 0; p < dim; ++p) planes.push_back(Plane::uninitialized<double>(count));
  base::SmallVector<double*, 4> columns;
  for (Plane& plane : planes) columns.push_back(plane.writable<double>().data());

  base::SmallVector<double, 4> leaves(dim);
  for (std::size_t site = 0; site < count; ++site) {
    fill(site, leaves);
    for (std::size_t p = 0; p < dim; ++p) columns[p][site] = leaves[p];
  }
  for (std::size_t p = 0; p < dim; ++p)
    planes[p] = lift::spread(planes[p], fiber.leaf_at(p), count);
  return lift::finish(box, fiber, std::move(planes));
}

Result<lift::Lift> channel_box(const BuiltinCall& call, std::size_t count) {
  base::SmallVector<Value, 4> full;
  bool field_seen = false;
  for (const Value& argument : call.arguments) {
    const ArrayData* field = argument.if_array();
    if (!field || field->rank() == 0) continue;
    field_seen = true;
    if (field->count() == count) full.push_back(argument);
  }
  if (full.empty() && (field_seen || count != 1)) return lift::Lift{{count}, {}, count};
  return lift::shared_box(call.name, full);
}

}  // namespace sorvel_eval::builtins::color
