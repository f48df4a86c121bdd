// The constructors of the fibers that documents declare. Each argument is a single value or a
// field, and with fields among them the result is a field over their one box.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "sorvel-eval/vocabulary.h"

namespace sorvel::graph {
struct Generic;
}

namespace sorvel_eval::eval::arith::fiber {

/// An argument for each component of the fiber `product`.
Result<Value> product_ctor(const Elem& product, std::span<const Value> arguments);

/// `(x: 1, y: 2.5)`: a value of the anonymous product of these names and the arguments' fibers.
Result<Value> product_stated(std::span<const std::string> names, std::span<const Value> arguments);

/// A point of the fiber `affine`, from the components of its module if that is a product, and from
/// its coordinates otherwise. Refusals call the constructor `name`.
Result<Value> affine_ctor(std::string_view name, const Elem& affine,
                          std::span<const Value> arguments);

/// A value of the instance that the arguments choose: by their widths for a product, and by their
/// number for a point.
Result<Value> generic_ctor(const sorvel::graph::Generic& generic, std::span<const Value> arguments);

/// A value of the fiber `sum` that holds `payload` as its variant of that index.
Result<Value> variant_ctor(const Elem& sum, std::size_t variant, const Value& payload);

}  // namespace sorvel_eval::eval::arith::fiber
