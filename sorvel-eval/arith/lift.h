// Lifts a constructor over fields: components that are fields share one box, single values stand at
// every site of it, and the result is a field over that box.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/function_ref.h"
#include "sorvel-eval/vocabulary.h"

namespace sorvel_eval::eval::arith::lift {

/// The shared box. With no field among the arguments it is the point box.
struct Lift {
  Shape shape;
  Coords start;
  std::size_t count = 1;
};

/// The box of `field`.
inline Lift box_of(const ArrayData& field) { return {field.shape(), field.start(), field.count()}; }

/// Refuses the first field that lies over another box than those before it, naming `name`.
Result<Lift> shared_box(std::string_view name, std::span<const Value> arguments);

/// The planes of `value` as a `target` at each of `count` sites; nothing when it does not embed.
/// The caller has applied the allocation rule to the whole result (see `checked_sites`).
std::optional<Planes> component_planes(const Elem& target, const Value& value, std::size_t count);

/// A single Real, Int or Bool becomes the plain value.
Value finish(const Lift& box, Elem fiber, Planes planes);

/// The three steps above and the allocation rule in one: the value of `fiber` whose planes are
/// those of each argument i as a `component(i)`. `misfit(i)` words the refusal of one that is none.
Result<Value> construct(std::string_view name, std::span<const Value> arguments, const Elem& fiber,
                        base::FunctionRef<Elem(std::size_t)> component,
                        base::FunctionRef<std::string(std::size_t)> misfit);

/// `plane`, of one element or of `count`, as `count` elements of the leaf's kind.
Plane spread(const Plane& plane, Leaf leaf, std::size_t count);

/// A number or a truth as a single site, and a field as itself; null for any other value.
/// `Value::site_fiber` gives its fiber without building it.
ArrayRef as_field(const Value& value);

}  // namespace sorvel_eval::eval::arith::lift
