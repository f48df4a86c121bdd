#include "sorvel-eval/arith/lift.h"

#include "sorvel-eval/arith/zip.h"
#include "sorvel/value/read.h"

namespace sorvel_eval::eval::arith::lift {
namespace {

/// The one plane of an Int, a Real or a Bool.
Plane scalar_plane(const Value& scalar) {
  if (scalar.is_int()) return Plane::single(scalar.as_int());
  if (scalar.is_bool()) return Plane::single<std::uint8_t>(scalar.as_bool());
  return num::at_width([&]<class T>(T) { return Plane::single(static_cast<T>(scalar.as_real())); });
}

Plane source_plane(const Value& value, std::size_t plane) {
  return value.is_array() ? value.as_array().plane(plane) : scalar_plane(value);
}

}  // namespace

Result<Lift> shared_box(std::string_view name, std::span<const Value> arguments) {
  const ArrayData* first = nullptr;
  for (const Value& argument : arguments) {
    const ArrayData* field = argument.if_array();
    if (!field || field->rank() == 0) continue;
    if (!first) first = field;
    if (!first->same_box(*field)) {
      return base::Failure(eval::arith::zip::err_boxes(name, *first, *field));
    }
  }
  if (!first) return Lift{};
  return box_of(*first);
}

std::optional<Planes> component_planes(const Elem& target, const Value& value, std::size_t count) {
  std::optional<Elem> source = value.site_fiber();
  if (!source) return std::nullopt;

  Planes planes;
  // Constructors run at every site of a comprehension, so the usual cases build no plan.
  if (*source == target || (source->is(ElemKind::Int) && target.is(ElemKind::Real))) {
    for (std::size_t p = 0; p < target.dim(); ++p) {
      planes.push_back(spread(source_plane(value, p), target.leaf_at(p), count));
    }
    return planes;
  }

  std::optional<value::EmbedPlan> plan = value::embed_plan(target, *source);
  if (!plan) return std::nullopt;
  for (std::optional<std::size_t> from : *plan) {
    Plane plane = from ? source_plane(value, *from) : Plane::single(0.0);
    planes.push_back(spread(plane, target.leaf_at(planes.size()), count));
  }
  return planes;
}

Value finish(const Lift& box, Elem fiber, Planes planes) {
  return Value::array(
      ArrayData::from_planes(box.shape, std::move(fiber), std::move(planes), box.start));
}

Result<Value> construct(std::string_view name, std::span<const Value> arguments, const Elem& fiber,
                        base::FunctionRef<Elem(std::size_t)> component,
                        base::FunctionRef<std::string(std::size_t)> misfit) {
  Lift box = TRY(shared_box(name, arguments));
  TRY(value::checked_sites(box.shape, fiber));
  Planes planes;
  planes.reserve(fiber.dim());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::optional<Planes> own = component_planes(component(i), arguments[i], box.count);
    if (!own) return base::Failure(misfit(i));
    planes.append(*own);
  }
  return finish(box, fiber, std::move(planes));
}

Plane spread(const Plane& plane, Leaf leaf, std::size_t count) {
  PlaneKind kind = value::plane_kind(leaf);
  if (plane.size() == count) return plane.converted(kind);
  return Plane::filled(kind, count, plane.sample(0));
}

ArrayRef as_field(const Value& value) {
  if (value.is_array()) return value.array_ref();
  std::optional<Elem> fiber = value.site_fiber();
  if (!fiber) return {};
  return ArrayData::from_planes({}, *fiber, {scalar_plane(value)});
}

}  // namespace sorvel_eval::eval::arith::lift
