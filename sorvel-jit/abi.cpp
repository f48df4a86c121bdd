#include "sorvel-jit/abi.h"

#include <algorithm>

#include "sorvel-eval/arith/items.h"

namespace sorvel_jit::abi {
namespace {

using value::Elem;
using value::ElemKind;
using value::Leaf;

std::string slot_type(const PortSlot& slot) {
  return slot.is_field() ? base::format("Array<{}, {}>", slot.fiber.fmt(), slot.rank)
                         : slot.fiber.fmt();
}

base::Failure misfit(const PortSlot& slot, const Value& value) {
  return base::fail("the port `{}` holds {}, and its kernel was compiled for {}", slot.name,
                    value.type_name(), slot_type(slot));
}

/// An Int given to a Real slot is declined, not converted: the evaluator keeps it an Int, and so
/// do the sums and products that read it.
std::optional<Value> fitted_scalar(const Elem& fiber, const Value& value) {
  bool fits = fiber.is(ElemKind::Real)  ? value.is_real()
              : fiber.is(ElemKind::Int) ? value.is_int()
                                        : value.is_bool();
  return fits ? std::optional(value) : std::nullopt;
}

std::optional<Value> fitted_array(const PortSlot& slot, const Value& value) {
  const ArrayData* array = value.if_array();
  if (!array || array->rank() != slot.rank) return std::nullopt;
  if (array->elem() == slot.fiber) return value;
  // A `for` over no sites is a Real field, whatever its body.
  if (array->count() == 0) {
    value::Planes planes;
    for (Leaf leaf : slot.leaves) planes.push_back(Plane::empty(leaf, 0));
    return Value::array(array->with_planes(slot.fiber, std::move(planes)));
  }
  return std::nullopt;
}

/// The field of a List's items, unless an item would be converted to the fiber of the others: the
/// evaluator reads each item as it stands, so that an Int beside Reals stays an Int.
std::optional<Value> field_of_list(std::span<const Value> items) {
  auto field = sorvel_eval::eval::arith::field_of_items(items);
  if (!field) return std::nullopt;
  const Elem& fiber = field->as_array().elem();
  bool converts =
      std::ranges::any_of(items, [&](const Value& item) { return item.site_fiber() != fiber; });
  return converts ? std::nullopt : std::optional(*std::move(field));
}

}  // namespace

Result<PortInit> PortInit::of(const PortSlot& slot, const Value& value) {
  std::optional<Value> fitted;
  if (value.is_none()) {
    if (slot.optional) fitted.emplace();
  } else if (slot.is_scalar()) {
    fitted = fitted_scalar(slot.fiber, value);
  } else if (value.is_list()) {
    std::optional<Value> field = field_of_list(value.as_list());
    if (field) fitted = fitted_array(slot, *field);
  } else if (value.is_array()) {
    fitted = fitted_array(slot, value);
  } else if (!value.is_number() && !value.is_bool()) {
    return base::fail("a port holds {}, which no kernel takes", value.type_name());
  }
  if (!fitted) return misfit(slot, value);
  return PortInit(*std::move(fitted));
}

Value composite_value(const Elem& fiber, Width width,
                      base::FunctionRef<Sample(std::size_t leaf)> leaf) {
  value::Planes planes;
  for (std::size_t position = 0; position < fiber.dim(); ++position) {
    planes.push_back(
        Plane::filled(value::plane_kind(fiber.leaf_at(position), width), 1, leaf(position)));
  }
  return Value::array(ArrayData::from_planes({}, fiber, std::move(planes)));
}

Value list_of_sites(const Value& field) {
  const ArrayData& sites = field.as_array();
  Value::List items;
  items.reserve(sites.count());
  for (std::size_t site = 0; site < sites.count(); ++site) {
    items.push_back(Value::site_of(sites, site));
  }
  return Value::list(std::move(items));
}

Value field_value(const Elem& fiber, const IndexSpace& box, value::Planes planes) {
  for (std::size_t position = 0; position < planes.size(); ++position) {
    if (fiber.leaf_at(position) != Leaf::Bool) continue;
    planes[position] = planes[position].converted(value::PlaneKind::Bool);
  }
  return Value::array(ArrayData::from_planes(box.shape, fiber, std::move(planes), box.start));
}

}  // namespace sorvel_jit::abi
