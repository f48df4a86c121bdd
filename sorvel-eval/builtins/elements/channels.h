// Reads what figure elements are made of: channels, which hold one value for each position or one
// for all, and tables of points. `name` is the builtin and `what` its parameter, for the refusals.
// An argument that has its final form already is shared, not copied.
#pragma once

#include <cstddef>
#include <string_view>

#include "sorvel-eval/builtins/elements/deferred.h"
#include "sorvel/value/element.h"

namespace sorvel_eval::builtins::elements {

using value::ElemVal;

/// The view that draws `element`.
Value element_value(ElemVal element);

/// Whether an option holds a value: it is neither left out nor `none`.
inline bool is_given(const Value& option) { return !option.is_absent() && !option.is_none(); }

/// A Color field of rank 1, or a series, with at least one site.
Result<ArrayRef> color_channel(std::string_view name, std::string_view what, const Value& value);
Result<ArrayRef> real_channel(std::string_view name, std::string_view what, const Value& value);

/// The number channel `width`, which is `fallback` unless it is given.
Result<ArrayRef> width_channel(std::string_view name, const Value& value, double fallback);

Result<> channel_covers(std::string_view name, std::string_view what, const ArrayData& channel,
                        const ArrayData& positions);

/// The two fractions of a band's thickness between which an element lies.
Result<value::Frame> across_fractions(std::string_view name, const Value& value);

/// A point table: a field of rank 1 of 2- or 3-vectors of Reals. One point is a table of one, and a
/// List of tables is their concatenation. Null for a value that does not try to be a table.
Result<ArrayRef> vertex_fiber(std::string_view name, std::string_view what, const Value& value);

/// As `vertex_fiber`, where nothing but a table will do.
Result<ArrayRef> want_vertices(std::string_view name, std::string_view what, const Value& value);

base::Failure err_vertices(std::string_view name, std::string_view what, const Value& value);

/// Whether the points of `table` lie in space rather than in a plane.
inline bool in_world(const ArrayData& table) { return table.elem().width() == 3; }

/// Component `k` of every point of `table`, as a series at the origin.
ArrayRef fiber_column(const ArrayData& table, std::size_t k);

}  // namespace sorvel_eval::builtins::elements
