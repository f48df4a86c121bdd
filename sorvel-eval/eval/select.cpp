#include "sorvel-eval/eval/select.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/checked.h"
#include "base/function_ref.h"
#include "base/small_vector.h"
#include "base/text.h"
#include "sorvel-eval/arith/plane_loops.h"
#include "sorvel/value/cmap.h"
#include "sorvel/value/map.h"

namespace sorvel_eval::eval::select {
namespace {

using base::Int128;

/// The sites that a selector takes from one axis.
struct AxisSel {
  std::size_t offset;  ///< Of the first, from the start of the axis.
  std::size_t count;
  bool kept;
};

/// One axis of a box, and the means to name the whole box in a refusal.
struct Axis {
  std::int64_t start;
  std::size_t extent;
  base::FunctionRef<std::string()> box;

  /// How far `coordinate` lies from the start, if it lies on the axis.
  std::optional<std::size_t> offset_of(std::int64_t coordinate) const {
    Int128 offset = Int128{coordinate} - start;
    if (offset < 0 || offset >= extent) return std::nullopt;
    return offset;
  }
};

Result<AxisSel> resolve_site(std::int64_t coordinate, const Axis& axis) {
  if (auto offset = axis.offset_of(coordinate)) return AxisSel{*offset, 1, false};
  return base::fail(
      "a site read must name a coordinate inside the field's own box (R:located-field); site {} is "
      "outside this field's box {} — a subscript is a global coordinate, and `rel` counts from an "
      "axis's own ends (`rel(-1)` is the last site)",
      coordinate, axis.box());
}

Result<AxisSel> resolve_range(const SelVal::Range& range, const Axis& axis) {
  Int128 axis_end = Int128{axis.start} + axis.extent;
  Int128 start = range.start.value_or(axis.start);
  Int128 end = std::max(start, range.end ? Int128{*range.end} + range.inclusive : axis_end);
  if (start >= axis.start && end <= axis_end) {
    return AxisSel{static_cast<std::size_t>(start - axis.start),
                   static_cast<std::size_t>(end - start), true};
  }
  return base::fail(
      "a range subscript must select a sub-box of the field's own box (R:located-field); the "
      "restriction {}..{} reaches outside this field's box {}",
      start, end, axis.box());
}

Result<AxisSel> resolve_mark(const value::Rel& mark, const Axis& axis) {
  if (!mark.is_site()) {
    std::size_t low = value::resolve_rel(mark.lo, axis.extent);
    std::size_t high =
        std::min(axis.extent, value::resolve_rel(mark.hi, axis.extent) + mark.inclusive);
    return AxisSel{low, base::saturating_sub(high, low), true};
  }
  Int128 offset = mark.lo < 0 ? Int128{mark.lo} + axis.extent : mark.lo;
  if (offset >= 0 && offset < axis.extent) {
    return AxisSel{static_cast<std::size_t>(offset), 1, false};
  }
  return base::fail(
      "`rel({})` reaches outside this field's box {}, which holds {} site(s) on this axis", mark.lo,
      axis.box(), axis.extent);
}

Result<AxisSel> resolve_sel(const SelVal& selector, const Axis& axis) {
  if (auto* site = selector.as<SelVal::Site>()) return resolve_site(site->coordinate, axis);
  if (auto* range = selector.as<SelVal::Range>()) return resolve_range(*range, axis);
  return resolve_mark(*selector.as<SelVal::Rel>(), axis);
}

/// `count` positions of a plane, `stride` apart.
struct Run {
  std::size_t count;
  std::size_t stride;
};

/// Copies the block that `runs` span from `first`, the outermost run first, and gives the end of
/// what it wrote.
template <class T>
T* copy_block(const T* first, std::span<const Run> runs, T* out) {
  if (runs.empty()) return std::copy_n(first, 1, out);
  auto [count, stride] = runs.front();
  if (runs.size() > 1) {
    for (std::size_t i = 0; i < count; ++i)
      out = copy_block(first + i * stride, runs.subspan(1), out);
    return out;
  }
  if (stride == 1) return std::copy_n(first, count, out);
  for (std::size_t i = 0; i < count; ++i) out[i] = first[i * stride];
  return out + count;
}

/// For each plane of `field`, one of `count` elements of its kind that `fill(source, out)` writes.
template <class Fill>
Planes planes_filled(const ArrayData& field, std::size_t count, Fill fill) {
  Planes planes;
  for (const Plane& source : field.planes()) {
    planes.push_back(Plane::uninitialized(source.kind(), count));
    if (count == 0) continue;
    source.visit([&]<class T>(std::span<const T> elements) {
      fill(elements.data(), planes.back().writable<T>().data());
    });
  }
  return planes;
}

/// The sub-box that `axes` select, whose first site is number `first` of the field.
Value restricted(const ArrayData& field, std::span<const AxisSel> axes, std::size_t first) {
  Shape shape;
  Coords start;
  base::SmallVector<Run, 4> runs;
  for (std::size_t d = 0; d < axes.size(); ++d) {
    if (!axes[d].kept) continue;
    shape.push_back(axes[d].count);
    start.push_back(base::wrapping_add(field.start_at(d), axes[d].offset));
    if (axes[d].count == 1) continue;
    runs.push_back({axes[d].count, value::site_count(std::span(field.shape()).subspan(d + 1))});
  }
  std::size_t count = value::site_count(shape);
  auto copy = [&](auto* source, auto* out) { copy_block(source + first, runs, out); };
  Planes planes = count == field.count() ? field.planes() : planes_filled(field, count, copy);
  return Value::array(
      ArrayData::from_planes(std::move(shape), field.elem(), std::move(planes), std::move(start)));
}

Result<Value> subscript_field(const ArrayData& field, std::span<const SelVal> selectors) {
  if (field.rank() == 0) {
    return base::fail(
        "a subscript must select the sites of a field or the entries of a Map (a subscript reads a "
        "box); this value is {} over the point box, which has no sites — read a component by its "
        "key, `0 of v` by position and `S of u` by name",
        field.elem().fmt());
  }
  if (selectors.size() != field.rank()) {
    return base::fail(
        "the brackets name every axis: this field's box has rank {} and the subscript states {} "
        "selector(s) — one per axis, with `f[1, ..]` keeping a whole axis and a site naming them "
        "all (R:subscript-type)",
        field.rank(), selectors.size());
  }
  auto box = [&] { return field.space().fmt(); };
  base::SmallVector<AxisSel, value::max_rank> axes;
  std::size_t first = 0;
  bool any_kept = false;
  for (std::size_t d = 0; d < selectors.size(); ++d) {
    std::size_t extent = field.shape()[d];
    AxisSel axis = TRY(resolve_sel(selectors[d], {field.start_at(d), extent, box}));
    first = first * extent + axis.offset;
    any_kept |= axis.kept;
    axes.push_back(axis);
  }
  return any_kept ? restricted(field, axes, first) : Value::site_of(field, first);
}

Result<Value> subscript_list(const Value::List& items, std::span<const SelVal> selectors) {
  if (selectors.size() != 1) return base::fail("a List is one-dimensional — one subscript only");
  auto box = [&] { return base::format("0..{}", items.size()); };
  AxisSel axis = TRY(resolve_sel(selectors.front(), {0, items.size(), box}));
  if (!axis.kept) return items[axis.offset];
  auto first = items.begin() + axis.offset;
  return Value::list({first, first + axis.count});
}

Result<> same_space(std::string_view what, const ArrayData& field, const ArrayData& selector) {
  if (field.same_box(selector)) return {};
  return base::fail(
      "{} reads the field at its own sites, so the two stand over one index space: the field's is "
      "{} and the subscript's is {}",
      what, field.space().fmt(), selector.space().fmt());
}

Result<std::int64_t> row_bound(std::string_view which, const Value& bound) {
  if (bound.is_int()) return bound.as_int();
  return base::fail("a range's {} must be an Int; this bound is {}", which, bound.type_name());
}

/// Whether the member at `position` is a field that has all these rows.
bool has_rows(const value::MapVal& map, std::size_t position, std::int64_t start,
              std::int64_t end) {
  value::Member member = map.member(position);
  auto* field = std::get_if<value::Member::Field>(&member.what);
  return field && field->space.rank() > 0 && 0 <= start && start <= end &&
         static_cast<std::size_t>(end) <= field->space.shape.front();
}

}  // namespace

Result<Value> subscript_value(const Value& subject, std::span<const SelVal> selectors) {
  if (subject.is_array()) return subscript_field(subject.as_array(), selectors);
  if (subject.is_list()) return subscript_list(subject.as_list(), selectors);
  return base::fail("cannot index {}", subject.type_name());
}

Result<Value> mask_value(const ArrayData& field, const ArrayData& mask) {
  TRY(same_space("a mask", field, mask));
  Plane truths = mask.plane().converted(PlaneKind::Bool);
  const std::uint8_t* keep = truths.elements<std::uint8_t>().data();
  std::size_t count = mask.trues();
  // Every site is stored and only a kept one advances, so no branch depends on the mask.
  Planes planes = planes_filled(field, count, [keep, count](auto* source, auto* out) {
    for (std::size_t site = 0, next = 0; next < count; next += keep[site++]) {
      out[next] = source[site];
    }
  });
  return Value::array(ArrayData::from_planes({count}, field.elem(), std::move(planes)));
}

Result<Value> gather_value(const ArrayData& field, const ArrayData& index) {
  TRY(same_space("a broadcasted index", field, index));
  if (field.rank() != 1) {
    return base::fail(
        "a broadcasted index states one Int per site, and one Int names a site of a rank-1 box; "
        "this field's box has rank {} — the brackets name every axis, with one coordinate apiece "
        "or one site naming them all",
        field.rank());
  }
  Plane plane = index.plane().converted(PlaneKind::I64);
  std::span coordinates = plane.elements<std::int64_t>();
  std::int64_t start = field.start_at(0);
  std::size_t count = field.count();
  // A coordinate before the start wraps round to an offset past the end.
  auto offset = [coordinates, start](std::size_t site) -> std::size_t {
    return base::wrapping_sub(coordinates[site], start);
  };
  for (std::size_t site = 0; site < count; ++site) {
    if (offset(site) < count) continue;
    return base::fail(
        "a broadcasted index names a site of the field's own box {}; the index states {} at site "
        "{}",
        field.space().fmt(), coordinates[site], base::wrapping_add(start, site));
  }
  Planes planes = planes_filled(field, count, [offset, count](auto* source, auto* out) {
    for (std::size_t site = 0; site < count; ++site) out[site] = source[offset(site)];
  });
  return Value::array(field.with_planes(field.elem(), std::move(planes)));
}

Result<Value> component_value(const Value& subject, const value::CompKey& key) {
  const ArrayData* field = subject.if_array();
  if (!field) {
    return base::fail(
        "this value is {}; a component read must stand on a value whose fiber states components "
        "(the key names the component)",
        subject.type_name());
  }
  auto [fiber, offset] = TRY(field->elem().component(key));
  if (field->elem().is(ElemKind::Color) && offset < 3) {
    Plane encoded =
        arith::loops::map_plane<double, double>(field->plane(offset), sorvel::cmap::channel_of);
    return Value::array(field->with_planes(fiber, {std::move(encoded)}));
  }
  if (field->rank() == 0 && fiber.is_scalar()) return Value::scalar(field->plane(offset).sample(0));
  return Value::array(field->part(std::move(fiber), offset));
}

Result<Value> member_rows(std::span<const Value> arguments) {
  if (arguments.size() != 4 || !arguments[1].is_str()) {
    return base::fail("rows of a member take a Map, a name and two bounds");
  }
  const value::MapVal* map = arguments[0].if_map();
  if (!map) {
    return base::fail("a Str index must read a Map; this value is {}", arguments[0].type_name());
  }
  const std::string& name = arguments[1].as_str();
  std::int64_t start = TRY(row_bound("start", arguments[2]));
  std::int64_t end = TRY(row_bound("end", arguments[3]));
  std::optional<std::size_t> position = map->position(name);
  if (!position) {
    return base::fail("no key `{}`; this Map has {}", name, base::join(map->keys(), ", "));
  }
  if (has_rows(*map, *position, start, end)) {
    if (auto rows = map->rows(name, start, end - start)) return *std::move(rows);
  }

  Value member = TRY(map->at(*position));
  std::size_t rank = member.is_array() ? member.as_array().rank() : 1;
  std::vector<SelVal> selectors{SelVal::Range{start, end}};
  selectors.resize(std::max<std::size_t>(rank, 1), SelVal::Range{});
  return subscript_value(member, selectors);
}

}  // namespace sorvel_eval::eval::select
