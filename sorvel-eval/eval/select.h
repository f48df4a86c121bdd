// Reads parts of values: subscripts, masks, gathers, components, and rows of a Map's member.
// A subscript is a global coordinate of the field's box; only `rel` counts from an axis's ends.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/sum.h"
#include "sorvel-eval/vocabulary.h"

namespace sorvel_eval::eval::select {

struct SelCases {
  /// One site, whose axis is dropped.
  struct Site {
    std::int64_t coordinate;
  };
  /// A run of sites, which keep their coordinates. A missing end is that of the axis.
  struct Range {
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    bool inclusive = false;
  };
  using Rel = value::Rel;
};

/// The selector of one axis.
struct SelVal : SelCases, base::Sum<SelCases::Site, SelCases::Range, SelCases::Rel> {
  using Sum::Sum;
};

/// A selector for each axis of a field, or one for a List. Reading one number allocates nothing.
Result<Value> subscript_value(const Value& subject, std::span<const SelVal> selectors);

/// The sites at which the Bool field `mask`, over the same box, is true: rank 1, at the origin.
Result<Value> mask_value(const ArrayData& field, const ArrayData& mask);

/// A field of rank 1, read at the coordinates that the Int field `index` holds over the same box.
Result<Value> gather_value(const ArrayData& field, const ArrayData& index);

/// `key of subject`, at every site. The chromatic channels of a Color read in the sRGB encoding.
Result<Value> component_value(const Value& subject, const value::CompKey& key);

/// From a Map, a name, a first row and an end row: those rows of that member. One that is still in
/// its file is not read whole.
Result<Value> member_rows(std::span<const Value> arguments);

}  // namespace sorvel_eval::eval::select
