#include "sorvel-eval/builtins/array/construct.h"

#include <algorithm>
#include <optional>

#include "base/match.h"
#include "sorvel-eval/arith/items.h"
#include "sorvel-eval/arith/lift.h"
#include "sorvel-eval/arith/operators.h"
#include "sorvel/value/read.h"

namespace sorvel_eval::builtins::array {
namespace {

namespace lift = eval::arith::lift;
using eval::arith::field_of_items;
using eval::arith::NotAField;

bool is_coordinate(const Value& value) {
  return value.is_int() || eval::arith::is_field_of(value, ElemKind::Int);
}

std::string err_sites(std::string_view name, const NotAField& why) {
  return base::match(
      why.form,
      [name](NotAField::Empty) {
        return base::format(
            "`{}`: a field is a fiber over a box, and an empty List names no fiber — write an "
            "empty field as its own comprehension over the empty box, whose body gives the fiber: "
            "`for i in 0..0 {{ 0.0 }}` is the Real one and `for i in 0..0 {{ vec(0.0, 0.0) }}` a "
            "vector one",
            name);
      },
      [name](const NotAField::NotSite& item) {
        return base::format(
            "`{}`: every item must be one site (a number, or a fiber's own rank-0 value); this "
            "item is {}",
            name, item.type_name);
      },
      [name](const NotAField::Mixed& fibers) {
        return base::format("`{}`: the items must share one fiber; this List has {} beside {}",
                            name, fibers.so_far.fmt(), fibers.item.fmt());
      },
      [](const NotAField::TooLarge& size) { return size.refusal; });
}

/// What one argument of `vec` holds at a site. Every number counts as a Real.
Result<Elem> component_fiber(std::string_view name, const Value& component) {
  if (component.is_number()) return Elem::real();
  if (!component.is_array()) {
    return base::fail(
        "`{}`: the components must be numbers, or fields of them; this component is {} — "
        "`array([1.0, 2.0, …])` reads a List as the field of numbers a component takes",
        name, component.type_name());
  }
  const Elem& fiber = component.as_array().elem();
  if (fiber.is(ElemKind::Product) || fiber.is(ElemKind::Site)) {
    return base::fail(
        "`{}`: a component must be a number or another fiber's own scalar; this component is {} — "
        "{}",
        name, fiber.fmt(),
        fiber.is(ElemKind::Product)
            ? "a product's components are named, and a vector of products is no fiber"
            : "`vec` claims the ℝ-linear structure, where `site(i, j)` names a position in ℤ^k");
  }
  return fiber.is(ElemKind::Int) ? Elem::real() : fiber;
}

Result<Elem> common_fiber(std::string_view name, std::span<const Value> components) {
  std::optional<Elem> common;
  bool number_seen = false;
  for (const Value& component : components) {
    Elem fiber = TRY(component_fiber(name, component));
    if (fiber.is(ElemKind::Real)) {
      number_seen = true;
    } else if (!common) {
      common = std::move(fiber);
    } else if (fiber != *common) {
      return base::fail("`{}`: the components must share one fiber; this call mixes {} with {}",
                        name, common->fmt(), fiber.fmt());
    }
  }
  if (common && number_seen) {
    return base::fail("`{}`: a bare number gives a Real component; this call's fiber is {}", name,
                      common->fmt());
  }
  return common.value_or(Elem::real());
}

/// Every one of `parts` is known to be a `component`.
Result<Value> assemble(std::string_view name, std::span<const Value> parts, const Elem& fiber,
                       const Elem& component) {
  return lift::construct(
      name, parts, fiber, [&](std::size_t) { return component; },
      [](std::size_t) -> std::string { base::unreachable("every component was admitted"); });
}

}  // namespace

Result<Value> array_ctor(const BuiltinCall& call) {
  if (!call[0].is_list()) {
    return base::fail(
        "`{}`: the sites must arrive as a List, `array([vec(0.0, 1.0), …])`; this argument is {}",
        call.name, call[0].type_name());
  }
  Result<Value, NotAField> field = field_of_items(call[0].as_list());
  if (!field) return base::Failure(err_sites(call.name, field.error()));
  return *std::move(field);
}

Result<Value> vec_ctor(const BuiltinCall& call) {
  base::SmallVector<Value, 4> components;
  for (const Value& argument : call.arguments) {
    auto numbers = argument.is_list() ? value::as_series(argument) : std::nullopt;
    components.push_back(numbers ? Value::series(*std::move(numbers)) : argument);
  }
  Elem common = TRY(common_fiber(call.name, components));
  Elem fiber = TRY(value::within_depth(Elem::vec_of(common, components.size())));
  return assemble(call.name, components, fiber, common);
}

Result<Value> lattice_ctor(const BuiltinCall& call, Elem (*make_fiber)(std::size_t)) {
  for (const Value& argument : call.arguments) {
    if (is_coordinate(argument)) continue;
    return base::fail(
        "`{}`: a site's coordinates must be integers, or fields of them; this coordinate is {} — a "
        "position names a place in the index space, where a Real names a quantity: `vec` is the "
        "constructor the quantities take",
        call.name, argument.type_name());
  }
  return assemble(call.name, call.arguments, make_fiber(call.size()), Elem::integer());
}

bool extent_args(std::span<const Value> arguments) {
  if (arguments.size() == 1) return arguments.front().is_int();
  return !arguments.empty() && std::ranges::all_of(arguments, is_coordinate);
}

Value lattice_value(std::span<const std::int64_t> coordinates, Elem (*make_fiber)(std::size_t)) {
  if (coordinates.empty()) return Value::list({});
  Planes planes;
  for (std::int64_t coordinate : coordinates) planes.push_back(Plane::single(coordinate));
  return lift::finish({}, make_fiber(coordinates.size()), std::move(planes));
}

Plane plane_concat(const Plane& a, const Plane& b) {
  Plane joined = Plane::uninitialized(a.kind() == b.kind() ? a.kind() : PlaneKind::F64, 0);
  joined.reserve(a.size() + b.size());
  joined.extend_from(a);
  joined.extend_from(b);
  return joined;
}

}  // namespace sorvel_eval::builtins::array
