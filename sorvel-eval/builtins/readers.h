// Reads an argument as what a handler computes with, or words the refusal. Throughout, `name` is
// the builtin, and `what` is a phrase of the caller's that the refusal quotes as it stands.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel-eval/vocabulary.h"
#include "sorvel/value/element.h"
#include "sorvel/value/read.h"

namespace sorvel_eval::builtins {

using value::items_of;

/// How a refusal names the argument that it was given: a number or a truth by its value, which
/// tells more than its kind where the kind is right and the value is not; anything else by its
/// kind.
std::string given(const Value& value);

/// An Int that is not negative.
Result<std::size_t> want_count(std::string_view name, std::string_view what, const Value& value);

/// An Int or a Real.
Result<double> want_f64(std::string_view name, const Value& value);

/// The text borrows from `value`.
Result<std::string_view> want_str(std::string_view name, std::string_view what, const Value& value);

/// What `value::as_shape` reads.
Result<Shape> want_shape(std::string_view name, const Value& value);

/// A coordinate, or a count, for each of `rank` axes: from a Site, a List of Ints or one Int.
Result<Coords> want_index(std::string_view name, std::string_view what, const Value& value,
                          std::size_t rank);
Result<Shape> want_counts(std::string_view name, std::string_view what, const Value& value,
                          std::size_t rank);

/// What `value::as_space` reads.
Result<value::IndexSpace> want_space(std::string_view name, const Value& value);

/// The offsets that a stencil reads: a box of `rank` axes, none of them empty.
Result<value::IndexSpace> want_footprint(std::string_view name, const Value& value,
                                         std::size_t rank);

/// A Range for each of `rank` axes, as spans relative to their ends.
Result<std::vector<value::Rel>> want_rel(std::string_view name, const Value& value,
                                         std::size_t rank);

/// Two ends, the smaller first; fractions read as Reals. `option` is the parameter's name.
Result<value::Frame> want_interval(std::string_view name, std::string_view option,
                                   const Value& value);

/// False for "linear" and true for "step".
Result<bool> want_interp(std::string_view name, const Value& value);

Result<value::Marker> want_marker(std::string_view name, const Value& value);

/// The trailing cap and the leading one, from one word for both or a List of two.
Result<std::array<value::Cap, 2>> want_caps(std::string_view name, const Value& value);

/// One for each of `items`.
Result<std::vector<value::Anchor>> want_anchors(std::string_view name,
                                                std::span<const Value> items);
Result<std::vector<std::string>> want_strings(std::string_view name, std::span<const Value> items);

/// What `value::as_series` reads.
Result<std::vector<double>> want_series(std::string_view name, const Value& value);

/// The same as a Real field of rank 1. One that is such already is shared, and keeps its start; the
/// empty List is the empty series.
Result<ArrayRef> want_series_shared(std::string_view name, const Value& value);

/// The refusal of those two.
std::string err_series(std::string_view name, const Value& value);

/// A number, or a Real or Complex field, as a Complex field.
Result<ArrayRef> want_complex(std::string_view name, const Value& value);

/// The samples of a number, a Real or Int field of any rank, or a List of numbers. The plane of a
/// field is shared, and so keeps its own kind.
Result<Plane> want_real_elems(std::string_view name, const Value& value);

/// A reduction has met a field of truths.
std::string err_truths(std::string_view name);

/// A function of Reals has met a field of `fiber`.
std::string err_real_fiber(std::string_view name, const Elem& fiber);

/// The items of a List as a field of rank 1.
Result<Value> list_field(std::string_view name, const Value& value);

/// A Real, Int or Rational field of rank 1, which borrows from `value`.
Result<const ArrayData*> ordered_field(std::string_view name, const Value& value);

/// As `ordered_field`, with at least one site.
Result<const ArrayData*> occupied_field(std::string_view name, const Value& value);

/// A field as it is, and a number as a single Real site.
Result<ArrayRef> as_operand(std::string_view name, std::string_view what, const Value& value);

}  // namespace sorvel_eval::builtins
