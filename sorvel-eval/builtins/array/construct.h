// Builds fields and lattice values from loose parts: `array`, `vec`, `site` and `extent`.
#pragma once

#include <cstdint>
#include <span>

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::array {

Result<Value> array_ctor(const BuiltinCall& call);
Result<Value> vec_ctor(const BuiltinCall& call);

/// A coordinate for each argument, in the fiber that `make_fiber` gives for their number.
Result<Value> lattice_ctor(const BuiltinCall& call, Elem (*make_fiber)(std::size_t));

/// Whether `extent` of these builds a displacement. Otherwise it measures samples.
bool extent_args(std::span<const Value> arguments);

/// One Extent, or one Site. With no axes there is no such fiber, and the value is the empty List.
Value lattice_value(std::span<const std::int64_t> coordinates,
                    Elem (*make_fiber)(std::size_t) = Elem::extent);

/// `a` and then `b`, in their kind, or as doubles when their kinds differ.
Plane plane_concat(const Plane& a, const Plane& b);

}  // namespace sorvel_eval::builtins::array
