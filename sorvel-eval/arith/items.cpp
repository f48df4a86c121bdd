#include "sorvel-eval/arith/items.h"

#include <optional>

#include "sorvel-eval/arith/operators.h"

namespace sorvel_eval::eval::arith {
namespace {

std::unexpected<NotAField> failure(NotAField why) { return std::unexpected(std::move(why)); }

Result<Elem, NotAField> common_fiber(std::span<const Value> items) {
  if (items.empty()) return failure(NotAField::Empty{});
  for (const Value& item : items) {
    bool is_site =
        item.is_array() ? item.as_array().rank() == 0 : item.is_number() || item.is_bool();
    if (!is_site) return failure(NotAField::NotSite{item.type_name()});
  }
  Elem common = *items.front().site_fiber();
  for (const Value& item : items) {
    Elem fiber = *item.site_fiber();
    if (fiber == common) continue;
    if (!is_real_or_int(fiber) || !is_real_or_int(common)) {
      return failure(NotAField::Mixed{common, fiber});
    }
    common = Elem::real();
  }
  return common;
}

Sample leaf_of(const Value& site, std::size_t plane) {
  if (site.is_real()) return Sample::real(site.as_real());
  if (site.is_int()) return Sample::integer(site.as_int());
  if (site.is_bool()) return Sample::boolean(site.as_bool());
  return site.as_array().plane(plane).sample(0);
}

}  // namespace

Result<Value, NotAField> field_of_items(std::span<const Value> items) {
  Elem fiber = TRY(common_fiber(items));
  Shape shape = {items.size()};
  if (Result<std::size_t> room = value::checked_sites(shape, fiber); !room) {
    return failure(NotAField::TooLarge{std::move(room).error()});
  }
  Planes planes;
  planes.reserve(fiber.dim());
  for (std::size_t p = 0; p < fiber.dim(); ++p) {
    Plane plane = Plane::uninitialized(value::plane_kind(fiber.leaf_at(p)), items.size());
    value::with_element(plane.kind(), [&]<class T>(T) {
      std::span<T> out = plane.writable<T>();
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = leaf_of(items[i], p).as<T>();
    });
    planes.push_back(std::move(plane));
  }
  return Value::array(ArrayData::from_planes(shape, std::move(fiber), std::move(planes)));
}

}  // namespace sorvel_eval::eval::arith
