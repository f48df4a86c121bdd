#include "sorvel-eval/builtins/elements/plane.h"

#include <optional>
#include <vector>

#include "sorvel-eval/arith/operators.h"
#include "sorvel-eval/builtins/elements/channels.h"
#include "sorvel-eval/builtins/elements/mesh.h"
#include "sorvel-eval/builtins/readers.h"

namespace sorvel_eval::builtins::elements {
namespace {

constexpr double line_width = 1.5;
constexpr double segment_width = 1.0;

/// The number of arguments of `line(x, y)` and of `points(x, y)`, their options included.
constexpr std::size_t xy_form_arguments = 5;

Result<> require_equal_length(std::string_view name, const ArrayData& x, const ArrayData& y) {
  if (x.count() == y.count()) return {};
  return base::fail("`{}`: x and y must have equal length ({} vs {})", name, x.count(), y.count());
}

Result<Value> stroked_line(std::string_view name, std::optional<ArrayRef> x, ArrayRef y,
                           const Value& colors, const Value& widths, bool step = false) {
  ArrayRef color = TRY(color_channel(name, "color", colors));
  ArrayRef width = TRY(width_channel(name, widths, line_width));
  TRY(channel_covers(name, "color", *color, *y));
  TRY(channel_covers(name, "width", *width, *y));
  return element_value({ElemVal::Line{std::move(x), y, color, width, step}});
}

Result<Value> line_xy(const BuiltinCall& call) {
  ArrayRef y = TRY(want_series_shared(call.name, call[1]));
  ArrayRef x = TRY(want_series_shared(call.name, call[0]));
  bool step = TRY(want_interp(call.name, call[4]));
  if (!step) {
    TRY(require_equal_length(call.name, *x, *y));
  } else if (x->count() != y->count() + 1) {
    return base::fail(
        "`line`: under step, x must give the cell edges, one more than the samples; this x has {} "
        "against {}",
        x->count(), y->count());
  }
  return stroked_line(call.name, x, y, call[2], call[3], step);
}

Result<ArrayRef> boundary(std::string_view name, std::string_view what, const Value& value,
                          std::size_t count) {
  if (std::optional<double> level = value::as_f64(value)) {
    return ArrayData::series(std::vector<double>(count, *level));
  }
  ArrayRef series = TRY(want_series_shared(name, value));
  if (series->count() == count) return series;
  return base::fail(
      "`area`: `{0}` must give {1} value(s), one apiece, or a scalar that lifts; this `{0}` has "
      "{2}",
      what, count, series->count());
}

/// The options of `points`, which follow the positions in either form.
struct Glyphs {
  const Value& size;
  const Value& color;
  const Value& marker;

  static Glyphs of(const BuiltinCall& call) {
    std::span<const Value> options = call.arguments.last(3);
    return {options[0], options[1], options[2]};
  }
};

Result<Value> plane_points(const BuiltinCall& call, ArrayRef x, ArrayRef y) {
  Glyphs glyphs = Glyphs::of(call);
  TRY(require_equal_length(call.name, *x, *y));
  ArrayRef size = TRY(real_channel(call.name, "size", glyphs.size));
  ArrayRef color = TRY(color_channel(call.name, "color", glyphs.color));
  TRY(channel_covers(call.name, "size", *size, *x));
  TRY(channel_covers(call.name, "color", *color, *x));
  value::Marker marker = TRY(want_marker(call.name, glyphs.marker));
  return element_value({ElemVal::Points{x, y, size, color, marker}});
}

Result<Value> cloud(const BuiltinCall& call, ArrayRef at) {
  Glyphs glyphs = Glyphs::of(call);
  ArrayRef size = TRY(real_channel(call.name, "size", glyphs.size));
  ArrayRef color = call.channel ? ArrayRef() : TRY(color_channel(call.name, "color", glyphs.color));
  TRY(channel_covers(call.name, "size", *size, *at));
  if (color) TRY(channel_covers(call.name, "color", *color, *at));
  if (TRY(want_marker(call.name, glyphs.marker)) != value::Marker::Circle) {
    return base::fail(
        "`{}`: a cloud of space points draws as \"circle\" — the world canvas's glyph roster is "
        "the disc alone, and \"{}\" is one a `canvas2d` draws",
        call.name, glyphs.marker.as_str());
  }
  if (color) return element_value({ElemVal::Cloud{at, size, color}});
  value::Deferred deferred = {*call.channel, Elem::color(), call.name, "color", at->count()};
  return element_value({ElemVal::Cloud{at, size, deferred}});
}

}  // namespace

Result<Value> line(const BuiltinCall& call) {
  if (call.size() == xy_form_arguments) return line_xy(call);
  if (ArrayRef table = TRY(vertex_fiber(call.name, "y", call[0]))) {
    if (in_world(*table)) return world_polyline(call.name, table, call[1], call[2]);
    // Over points, a faulty width is reported before a faulty colour.
    Value width = Value::array(TRY(width_channel(call.name, call[2], line_width)));
    return stroked_line(call.name, fiber_column(*table, 0), fiber_column(*table, 1), call[1],
                        width);
  }
  if (eval::arith::is_field_of(call[0], ElemKind::Vec))
    return err_vertices(call.name, "y", call[0]);
  ArrayRef y = TRY(want_series_shared(call.name, call[0]));
  return stroked_line(call.name, std::nullopt, y, call[1], call[2]);
}

Result<Value> area(const BuiltinCall& call) {
  ElemVal::Area area;
  area.x = TRY(want_series_shared(call.name, call[0]));
  area.step = TRY(want_interp(call.name, call[4]));
  if (area.step && area.x->count() < 2) {
    return base::fail("`area`: under step, x must give the cell edges; one edge bounds no cell");
  }
  std::size_t count = area.x->count() - (area.step ? 1 : 0);
  area.y0 = TRY(boundary(call.name, "y0", call[1], count));
  area.y1 = TRY(boundary(call.name, "y1", call[2], count));
  area.color = TRY(color_channel(call.name, "color", call[3]));
  TRY(channel_covers(call.name, "color", *area.color, *area.y0));
  return element_value({std::move(area)});
}

Result<Value> points(const BuiltinCall& call) {
  if (call.size() == xy_form_arguments) {
    ArrayRef x = TRY(want_series_shared(call.name, call[0]));
    ArrayRef y = TRY(want_series_shared(call.name, call[1]));
    return plane_points(call, x, y);
  }
  ArrayRef at = TRY(want_vertices(call.name, "at", call[0]));
  if (in_world(*at)) return cloud(call, at);
  return plane_points(call, fiber_column(*at, 0), fiber_column(*at, 1));
}

Result<Value> segments(const BuiltinCall& call) {
  ArrayRef from = TRY(want_vertices(call.name, "p0", call[0]));
  ArrayRef to = TRY(want_vertices(call.name, "p1", call[1]));
  if (from->elem().width() != to->elem().width()) {
    return base::fail(
        "`segments`: `p0` and `p1` must share one width (one pair of endpoints lives in one space, "
        "and the fiber's width names which); `p0` has {}-vectors and `p1` has {}-vectors",
        from->elem().width(), to->elem().width());
  }
  if (from->count() != to->count()) {
    return base::fail(
        "`segments`: the two endpoint tables must zip one for one; `p0` has {} endpoint(s) and "
        "`p1` has {}",
        from->count(), to->count());
  }
  if (in_world(*from)) return world_segments(call.name, *from, *to, call[2], call[3]);
  ArrayRef color = TRY(color_channel(call.name, "color", call[2]));
  ArrayRef width = TRY(width_channel(call.name, call[3], segment_width));
  TRY(channel_covers(call.name, "color", *color, *from));
  TRY(channel_covers(call.name, "width", *width, *from));
  return element_value(
      {ElemVal::Segments{fiber_column(*from, 0), fiber_column(*from, 1), fiber_column(*to, 0),
                         fiber_column(*to, 1), color, width}});
}

}  // namespace sorvel_eval::builtins::elements
