#include "sorvel/value/read.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/checked.h"
#include "base/text.h"
#include "sorvel/value/cmap.h"
#include "sorvel/value/home.h"
#include "sorvel/value/map.h"

namespace sorvel::value {
namespace {

bool is_count(const Value& value) { return value.is_int() && value.as_int() >= 0; }

bool is_space_fiber(const Elem& fiber) {
  const ProductDef* product = fiber.product_def();
  if (!product || product->fields.size() != 2) return false;
  const Elem& start = product->fields[0].fiber;
  return start.is(ElemKind::Site) && fiber == space_def(start.width());
}

Result<> add_axis(IndexSpace& box, const Value& axis) {
  if (is_count(axis)) {
    box.start.push_back(0);
    box.shape.push_back(axis.as_int());
    return {};
  }
  const Range* range = axis.if_range();
  if (!range) {
    return base::fail(
        "an index space's axis is a range (`0..10`) or a non-negative Int extent (`10`, the axis "
        "`0..10`), and axis {} is {}",
        box.rank(), axis.type_name());
  }
  base::Int128 extent = base::Int128(range->end) + range->inclusive - range->start;
  if (extent > INT64_MAX) {
    return base::fail("an index space's axis holds at most {} sites, and axis {} is `{}`",
                      INT64_MAX, box.rank(), axis.fmt());
  }
  box.start.push_back(range->start);
  box.shape.push_back(extent > 0 ? static_cast<std::size_t>(extent) : 0);
  return {};
}

std::optional<Coords> axes_of(const Value& value, ElemKind fiber) {
  const ArrayData* site = value.if_site(fiber);
  if (!site) return std::nullopt;
  return site->ints_at(0);
}

/// The two ends as they are stated.
std::optional<Frame> ends_of(const Value& value) {
  if (value.is_frame()) return value.as_frame();
  if (const Value::List* items = value.if_list(); items && items->size() == 2) {
    std::optional<double> first = as_f64(items->front());
    std::optional<double> second = as_f64(items->back());
    if (first && second) return Frame{*first, *second};
  }
  if (const ArrayData* field = value.if_array();
      field && field->is_series() && field->count() == 2) {
    return Frame{field->sample_at(0), field->sample_at(1)};
  }
  return std::nullopt;
}

bool append_colors(std::vector<Rgba>& colors, const Value& value) {
  if (value.is_str()) {
    std::optional<cmap::Rgb> color = cmap::parse_hex(value.as_str());
    if (color) colors.push_back({(*color)[0], (*color)[1], (*color)[2], 1});
    return color.has_value();
  }
  if (const ArrayData* field = value.if_array()) {
    if (field->rank() > 1 || !field->elem().is(ElemKind::Color)) return false;
    std::vector<Rgba> sites = field->as_colors();
    colors.insert(colors.end(), sites.begin(), sites.end());
    return true;
  }
  const Value::List* items = value.if_list();
  return items && !items->empty() &&
         std::all_of(items->begin(), items->end(),
                     [&colors](const Value& item) { return append_colors(colors, item); });
}

/// Appends the plan for a source whose planes start at `first`, and says whether there is one.
bool append_plan(EmbedPlan& plan, const Elem& target, const Elem& source, std::size_t first) {
  if (target == source || (target.is(ElemKind::Real) && source.is(ElemKind::Int))) {
    for (std::size_t plane = 0; plane < source.dim(); ++plane) plan.push_back(first + plane);
    return true;
  }
  if (target.is(ElemKind::Complex) && (source.is(ElemKind::Real) || source.is(ElemKind::Int))) {
    plan.insert(plan.end(), {first, std::nullopt});
    return true;
  }
  if (target.is(ElemKind::Vec) && source.is(ElemKind::Vec) && target.width() == source.width()) {
    std::optional<EmbedPlan> element = embed_plan(target.element(), source.element());
    if (!element) return false;
    for (std::size_t k = 0; k < source.width(); ++k, first += source.element().dim()) {
      for (auto plane : *element) plan.push_back(plane ? first + *plane : plane);
    }
    return true;
  }
  const ProductDef* wide = target.product_def();
  const ProductDef* narrow = source.product_def();
  if (!wide || !narrow || wide->fields.size() != narrow->fields.size()) return false;
  for (std::size_t i = 0; i < wide->fields.size(); ++i) {
    const Field& to = wide->fields[i];
    const Field& from = narrow->fields[i];
    if (to.name != from.name) return false;
    if (!append_plan(plan, to.fiber, from.fiber, first + narrow->offset(i))) return false;
  }
  return true;
}

void splice(std::vector<Value>& items, const Value& value) {
  if (value.is_list()) {
    for (const Value& item : value.as_list()) splice(items, item);
  } else if (!value.is_none()) {
    items.push_back(value);
  }
}

/// Calls `visit` with each item of a List, or each entry of a Map that is at hand.
template <class Visit>
void for_each_held(const Value& value, Visit visit) {
  if (value.is_list()) {
    for (const Value& item : value.as_list()) visit(item);
  } else if (const MapVal* map = value.if_map()) {
    for (std::size_t i = 0; i < map->size(); ++i) {
      if (const Value* held = map->held_at(i)) visit(*held);
    }
  }
}

bool on_device(const Value& value) {
  bool found = value.is_array() && value.as_array().home();
  for_each_held(value, [&found](const Value& item) { found = found || on_device(item); });
  return found;
}

std::size_t field_bytes(const ArrayData& field) {
  if (field.home()) return field.home()->bytes();
  std::size_t total = 0;
  for (const Plane& plane : field.planes()) total += plane.bytes();
  return total;
}

}  // namespace

Result<std::optional<IndexSpace>> box_of(const Value& value) {
  const ArrayData* site = value.if_site(ElemKind::Product);
  if (!site || !is_space_fiber(site->elem())) return std::nullopt;
  std::size_t rank = site->elem().dim() / 2;
  IndexSpace box;
  for (std::size_t axis = 0; axis < rank; ++axis) {
    std::int64_t extent = site->plane(rank + axis).integer(0);
    if (extent < 0) {
      return base::fail("a box's extent is a count of sites along each axis, and this one holds {}",
                        extent);
    }
    std::int64_t start = site->plane(axis).integer(0);
    TRY(require_int_sites(start, extent, axis));
    box.start.push_back(start);
    box.shape.push_back(extent);
  }
  return box;
}

Result<IndexSpace> as_space(const Value& value) {
  if (std::optional<IndexSpace> stated = TRY(box_of(value))) return *std::move(stated);
  if (value.is_int()) {
    return base::fail(
        "an index space must be stated as a range or a box literal, and an Int standing alone is a "
        "value, whose box is the point box (R:site-value); this argument is the Int {0} — write "
        "`[{0}]` for the rank-1 box at the origin, or `[0..{0}]` for the same box written as a "
        "range",
        value.as_int());
  }
  std::span<const Value> axes = items_of(value);
  if (axes.size() > max_rank) {
    return base::fail("an index space states one axis per entry, at most {}, and this states {}",
                      max_rank, axes.size());
  }
  IndexSpace box;
  for (const Value& axis : axes) TRY(add_axis(box, axis));
  return box;
}

std::optional<Shape> as_shape(const Value& value) {
  Shape shape;
  if (std::optional<Coords> extents = extent_axes(value)) {
    for (std::int64_t extent : *extents) {
      if (extent < 0) return std::nullopt;
      shape.push_back(extent);
    }
    return shape;
  }
  std::span<const Value> counts = items_of(value);
  if (counts.empty() || counts.size() > max_rank) return std::nullopt;
  for (const Value& count : counts) {
    if (!is_count(count)) return std::nullopt;
    shape.push_back(count.as_int());
  }
  return shape;
}

std::optional<Coords> extent_axes(const Value& value) { return axes_of(value, ElemKind::Extent); }

std::optional<Coords> site_axes(const Value& value) { return axes_of(value, ElemKind::Site); }

std::optional<Frame> as_interval(const Value& value) {
  std::optional<Frame> ends = ends_of(value);
  if (ends && !(ends->lo <= ends->hi)) std::swap(ends->lo, ends->hi);
  return ends;
}

std::optional<Frame> as_frame(const Value& value) {
  return value.is_frame() ? value.as_frame() : as_interval(value);
}

std::optional<std::vector<double>> as_series(const Value& value) {
  if (const ArrayData* field = value.if_array()) {
    bool numeric = field->elem().is(ElemKind::Real) || field->elem().is(ElemKind::Int);
    if (!numeric || field->rank() > 1) return std::nullopt;
    return field->samples_owned();
  }
  std::span<const Value> items = items_of(value);
  if (items.empty() || value.is_none()) return std::nullopt;
  std::vector<double> numbers;
  numbers.reserve(items.size());
  for (const Value& item : items) {
    if (!item.is_number() && !item.is_none()) return std::nullopt;
    numbers.push_back(as_f64(item).value_or(NAN));
  }
  return numbers;
}

std::optional<std::vector<Rgba>> as_colors(const Value& value) {
  std::vector<Rgba> colors;
  if (!append_colors(colors, value)) return std::nullopt;
  return colors;
}

std::optional<Value> component(const Value& value, std::string_view name) {
  const ArrayData* field = value.if_array();
  const ProductDef* product = field ? field->elem().product_def() : nullptr;
  std::optional<std::size_t> i = product ? product->position(name) : std::nullopt;
  if (!i) return std::nullopt;
  return Value::array(field->part(product->fields[*i].fiber, product->offset(*i)));
}

std::string product_head(std::span<const std::string> names) {
  return "(" + base::join(names, ", ") + ")";
}

std::optional<std::vector<std::string>> product_head_names(std::string_view head) {
  if (!head.starts_with('(') || !head.ends_with(')')) return std::nullopt;
  std::vector<std::string_view> names = base::split(head.substr(1, head.size() - 2), ", ");
  return std::vector<std::string>(names.begin(), names.end());
}

std::optional<EmbedPlan> embed_plan(const Elem& target, const Elem& source) {
  EmbedPlan plan;
  if (!append_plan(plan, target, source, 0)) return std::nullopt;
  return plan;
}

std::vector<Value> spliced(const Value& value) {
  std::vector<Value> items;
  splice(items, value);
  return items;
}

CellList cell_list(const Value& value) {
  std::vector<Value> items = spliced(value);
  bool views = items.empty() || items.front().is_view();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].is_view() != views) return MixedCell{items[i].type_name(), i + 1};
  }
  if (!views) return NoViews{};
  if (!value.is_list()) return std::vector<Value>{value};
  std::vector<Value> cells = value.as_list();
  std::erase_if(cells, [](const Value& cell) { return cell.is_none(); });
  return cells;
}

std::size_t bytes(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Int:
    case ValueKind::Real: return 8;
    case ValueKind::Bool: return 1;
    case ValueKind::Str: return value.as_str().size();
    case ValueKind::Range:
    case ValueKind::Frame: return 16;
    case ValueKind::Array: return field_bytes(value.as_array());
    case ValueKind::Rel:
    case ValueKind::List:
    case ValueKind::Map:
    case ValueKind::View:
    case ValueKind::Absent:
    case ValueKind::None:
      std::size_t total = 0;
      for_each_held(value, [&total](const Value& item) { total += bytes(item); });
      return total;
  }
  std::unreachable();
}

std::string_view residence(const Value& value) { return on_device(value) ? "device" : "host"; }

}  // namespace sorvel::value
