// How a value of the language meets a port slot of a kernel, the same for every engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/function_ref.h"
#include "sorvel-jit/vocabulary.h"

namespace sorvel_jit::abi {

/// A value that suits a slot, read as the parts that the slot has. One that is absent reads as
/// zeros, or as a field of no sites.
class PortInit {
 public:
  /// Absent.
  PortInit() = default;

  /// Passes a List whose items share one fiber as the field that `array` makes of it. It refuses a
  /// value of another fiber or rank, an Int or a field of Ints given to a Real slot (the evaluator
  /// keeps them Ints), and `none` unless the slot is `optional`. A field is shared, and is never
  /// fetched from a device.
  static Result<PortInit> of(const PortSlot& slot, const Value& value);

  /// A single Real, Int or Bool, given to a slot of its own kind.
  static PortInit plain(const Value& value) { return PortInit(value); }

  bool present() const { return !value_.is_absent(); }

  /// The `Scalar`, the `Bool` or a `Comp` of a single value, as a sample of that leaf.
  Sample leaf(std::size_t position = 0) const {
    if (value_.is_real()) return Sample::real(value_.as_real());
    if (value_.is_int()) return Sample::integer(value_.as_int());
    if (value_.is_bool()) return Sample::boolean(value_.as_bool());
    return present() ? value_.as_array().plane(position).sample(0) : Sample();
  }

  /// The field, or the single value that has `Comp`s; null for any other, and when absent. Its Real
  /// planes may have either width, and a Bool plane has a byte for each site.
  const ArrayData* array() const { return value_.if_array(); }

  std::size_t count() const { return array() ? array()->count() : 0; }
  std::int64_t start(std::size_t axis) const { return array() ? array()->start_at(axis) : 0; }
  std::size_t extent(std::size_t axis) const { return array() ? array()->shape()[axis] : 0; }

 private:
  explicit PortInit(Value value) : value_(std::move(value)) {}

  Value value_;
};

/// The single value of a fiber with `Comp`s; see `single_value`.
Value composite_value(const value::Elem& fiber, Width width,
                      base::FunctionRef<Sample(std::size_t leaf)> leaf);

/// The single value of `fiber` that has these leaves. Each is converted to the fiber's own leaf,
/// and its Real planes have `width`.
template <class LeafOf>
Value single_value(const value::Elem& fiber, Width width, LeafOf&& leaf) {
  if (fiber.is(value::ElemKind::Real)) return Value::real(leaf(0).as_real());
  if (fiber.is(value::ElemKind::Int)) return Value::integer(leaf(0).as_int());
  if (fiber.is(value::ElemKind::Bool)) return Value::boolean(leaf(0).as_bool());
  return composite_value(fiber, width, leaf);
}

/// The List of the sites of `field`, a field of rank 1, each a single value: what a field that a
/// kernel wrote is handed back as where the document writes a List whole.
Value list_of_sites(const Value& field);

/// The field of `fiber` over `box` that shares `planes`, each of which has a sample for every site.
/// Only a Bool leaf that was carried as numbers is converted.
Value field_value(const value::Elem& fiber, const IndexSpace& box, value::Planes planes);

}  // namespace sorvel_jit::abi
