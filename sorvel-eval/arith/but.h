// `but`: a copy of a value with some of its sites or components replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/small_vector.h"
#include "sorvel-eval/vocabulary.h"

namespace sorvel_eval::eval::arith::fiber {

/// One `key: value` of a `but` whose keys are positions.
struct ButEntry {
  base::SmallVector<Value, 4> keys;
  Value value;
  bool literal = false;  ///< The key is written out at the call, as that of a component must be.
};

/// On a field the keys are the global coordinates of sites, and on a single value they are the
/// positions of components. A later entry wins.
Result<Value> site_but(const Value& original, std::span<const ButEntry> entries);

/// `overrides` is a product, whose names are those of the components to replace at every site. On a
/// field, names that are numbers are sites instead.
Result<Value> but_merge(const Value& original, const Value& overrides);

/// The coordinates of `site`, whose fiber is Site, as one position in a box of `rank` axes. A
/// refusal opens with `prefix`, and that of a whole field of sites goes on with `phrase`.
Result<Coords> site_coords(std::string_view prefix, std::string_view phrase, const ArrayData& site,
                           std::size_t rank);

/// `5`, `(1, 2)`
std::string site_str(std::span<const std::int64_t> coordinates);

}  // namespace sorvel_eval::eval::arith::fiber
