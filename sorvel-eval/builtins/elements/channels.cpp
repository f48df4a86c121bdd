#include "sorvel-eval/builtins/elements/channels.h"

#include <algorithm>

#include "sorvel-eval/arith/operators.h"
#include "sorvel-eval/builtins/law.h"
#include "sorvel/value/read.h"
#include "sorvel/value/view.h"

namespace sorvel_eval::builtins::elements {
namespace {

using eval::arith::is_field_of;

/// Whether `value` is an array of vectors, of any kind, that has at most one axis.
bool gives_points(const Value& value) {
  return is_field_of(value, ElemKind::Vec) && value.as_array().rank() <= 1;
}

/// The sites of `field` along one axis from the origin, as the `fiber` that `planes` hold.
ArrayRef along_one_axis(const ArrayData& field, Elem fiber, Planes planes) {
  return ArrayData::from_planes({field.count()}, std::move(fiber), std::move(planes));
}

ArrayRef sited(ArrayRef field) {
  return field->rank() == 1 ? field : along_one_axis(*field, field->elem(), field->planes());
}

Result<Value> concatenated(std::string_view name, std::string_view what, const Elem& fiber,
                           std::span<const Value> tables) {
  Shape shape = {0};
  for (const Value& entry : tables) {
    if (!gives_points(entry)) {
      return base::fail(
          "`{}`: `{}` must be a List of point tables (every entry gives points and the List reads "
          "as their concatenation); one entry is {}",
          name, what, entry.type_name());
    }
    if (entry.as_array().elem() != fiber) {
      return base::fail(
          "`{0}`: `{1}`'s entries must share one fiber (one table of points lives in one space, "
          "and the fiber's width names which); `{1}` has {2} in one entry and {3} in another",
          name, what, fiber.fmt(), entry.as_array().elem().fmt());
    }
    shape[0] += entry.as_array().count();
  }
  std::size_t count = TRY(value::checked_sites(shape, fiber));
  Planes planes;
  for (std::size_t p = 0; p < fiber.dim(); ++p) {
    planes.push_back(Plane::empty(fiber.leaf_at(p), count));
    for (const Value& entry : tables) planes.back().extend_from(entry.as_array().plane(p));
  }
  return Value::array(ArrayData::from_planes(shape, fiber, std::move(planes)));
}

}  // namespace

Value element_value(ElemVal element) { return Value::view({std::move(element)}); }

Result<ArrayRef> color_channel(std::string_view name, std::string_view what, const Value& value) {
  if (is_field_of(value, ElemKind::Color)) {
    const ArrayData& field = value.as_array();
    // Of no sites, it colours a run of no positions, and `channel_covers` refuses any other.
    if (field.rank() == 1) return value.array_ref();
  }
  if (auto colors = value::as_colors(value); colors && !colors->empty()) {
    return ArrayData::colors_rgba(*colors);
  }
  return base::fail(
      "`{}`: `{}` must be a Color (one for all, or one apiece, with a hex Str the scalar case); "
      "this value is {}",
      name, what, value.type_name());
}

Result<ArrayRef> color_values(std::string_view name, std::string_view what, const Value& value) {
  return color_channel(name, what, value);
}

Result<ArrayRef> real_channel(std::string_view name, std::string_view what, const Value& value) {
  const ArrayData* field = value.if_array();
  if (field && field->is_series() && field->count() > 0) {
    return along_one_axis(*field, Elem::real(), field->planes());
  }
  if (auto numbers = value::as_series(value); numbers && !numbers->empty()) {
    return ArrayData::series(*std::move(numbers));
  }
  return base::fail(
      "`{}`: `{}` must be a number or a rank-1 Real field (one value for all, or one apiece); this "
      "value is {}",
      name, what, value.type_name());
}

Result<ArrayRef> width_channel(std::string_view name, const Value& value, double fallback) {
  return real_channel(name, "width", is_given(value) ? value : Value::real(fallback));
}

std::string channel_extent(std::string_view name, std::string_view what, std::size_t values,
                           std::size_t positions) {
  return base::format(
      "`{}`: a channel must give one value apiece or one for all; `{}` has {} value(s) against {} "
      "position(s)",
      name, what, values, positions);
}

Result<> channel_covers(std::string_view name, std::string_view what, const ArrayData& channel,
                        const ArrayData& positions) {
  if (channel.count() == 1 || channel.shape() == positions.shape()) return {};
  return base::Failure(channel_extent(name, what, channel.count(), positions.count()));
}

Result<value::Frame> across_fractions(std::string_view name, const Value& value) {
  if (std::optional<value::Frame> fractions = value::as_interval(value)) return *fractions;
  return base::fail("`{}`: across is the pair of fractions the element spans, got {}", name,
                    value.type_name());
}

Result<ArrayRef> vertex_fiber(std::string_view name, std::string_view what, const Value& value) {
  if (!value.is_list()) return law::vertices(value) ? sited(value.array_ref()) : ArrayRef();
  const Value::List& entries = value.as_list();
  if (entries.empty()) return ArrayData::create({0}, Elem::vec_of(Elem::real(), 2), {});
  auto first = std::ranges::find_if(entries, gives_points);
  if (first == entries.end()) return ArrayRef();
  Value table = TRY(concatenated(name, what, first->as_array().elem(), entries));
  if (!law::vertices(table)) return err_vertices(name, what, table);
  return table.array_ref();
}

Result<ArrayRef> want_vertices(std::string_view name, std::string_view what, const Value& value) {
  if (ArrayRef table = TRY(vertex_fiber(name, what, value))) return table;
  return err_vertices(name, what, value);
}

base::Failure err_vertices(std::string_view name, std::string_view what, const Value& value) {
  return base::fail(
      "`{}`: `{}` must be a rank-1 array of 2- or 3-vectors; this value is {} — build one with "
      "`vec(x, y)` or `vec(x, y, z)`, whose fiber width names the space",
      name, what, value.type_name());
}

ArrayRef fiber_column(const ArrayData& table, std::size_t k) {
  return along_one_axis(table, Elem::real(), {table.plane(k)});
}

}  // namespace sorvel_eval::builtins::elements
