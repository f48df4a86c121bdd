// The two short texts of a value: its type, and its readout.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/checked.h"
#include "base/match.h"
#include "base/text.h"
#include "sorvel/value/cmap.h"
#include "sorvel/value/fmt.h"
#include "sorvel/value/map.h"
#include "sorvel/value/nav.h"
#include "sorvel/value/view.h"

namespace sorvel::value {
namespace {

using fmt::fmt_f64;

std::string camera_preview(const nav::Camera& camera) {
  constexpr double degrees = 180 / std::numbers::pi;
  auto [x, y, z] = camera.basis().back;
  // Rounding can leave a camera that looks straight down just outside the arc sine's domain.
  double elevation = std::asin(std::clamp(z, -1.0, 1.0));
  return base::format("az {} el {}", fmt_f64(std::atan2(y, x) * degrees),
                      fmt_f64(elevation * degrees));
}

/// The least and the greatest of `plane` read as `T`, starting from the given pair. NaN is ignored.
template <Element T>
std::pair<T, T> bounds_of(const Plane& plane, T least, T greatest) {
  plane.visit([&](auto elements) {
    for (auto element : elements) {
      least = std::min(least, convert<T>(element));
      greatest = std::max(greatest, convert<T>(element));
    }
  });
  return {least, greatest};
}

std::string field_preview(const ArrayData& field) {
  const Elem& fiber = field.elem();
  std::string shape = field.shape_str();
  if (field.count() == 0 || fiber.dim() == 0) return shape + " (empty)";
  std::string size = field.rank() == 1 ? "n=" + shape : shape;
  switch (fiber.kind()) {
    case ElemKind::Color:
      return base::format("n={} {}…", field.count(), cmap::to_hex(cmap::rgb_of(field.color_at(0))));
    case ElemKind::Complex:
    case ElemKind::SO2:
    case ElemKind::SO3: return base::format("n={} {}", field.count(), fiber.fmt());
    case ElemKind::Bool: return base::format("{} Bool ({} true)", size, field.trues());
    case ElemKind::Real: {
      auto [least, greatest] = bounds_of<double>(field.plane(), INFINITY, -INFINITY);
      return base::format("{} [{}, {}]", size, fmt_f64(least), fmt_f64(greatest));
    }
    case ElemKind::Int: {
      auto [least, greatest] = bounds_of<std::int64_t>(field.plane(), INT64_MAX, INT64_MIN);
      return base::format("{} [{}, {}]", size, least, greatest);
    }
    default: return shape + " " + fiber.fmt();
  }
}

/// What follows the element's kind.
std::string element_detail(const ElemVal& element) {
  auto counted = [](std::size_t count) { return base::format(" n={}", count); };
  return base::match(
      element.form, [](const ElemVal::Line&) { return std::string(); },
      [&](const ElemVal::Area& area) {
        return counted(base::saturating_sub(area.x->count(), area.step ? 1 : 0));
      },
      [&](const ElemVal::Faces& faces) { return counted(faces.indexes->count() / 3); },
      [&](const ElemVal::Edges& edges) { return counted(edges.indexes->count() / 2); },
      [&](const ElemVal::Marks& marks) { return counted(marks.at->count()); },
      [](const ElemVal::Span& span) { return " " + Value::frame(span.lo, span.hi).fmt(); },
      [&](const ElemVal::Labels& labels) { return counted(labels.strings->size()); },
      [&](const ElemVal::Points& points) { return counted(points.x->count()); },
      [&](const ElemVal::Cloud& cloud) { return counted(cloud.at->count()); },
      [&](const ElemVal::Segments& segments) { return counted(segments.x0->count()); },
      [&](const ElemVal::Labels2D& labels) { return counted(labels.strings->size()); });
}

std::string view_preview(const ViewVal& view) {
  std::string text(view.kind_word());
  if (const auto* element = view.as<ElemVal>()) {
    text += element_detail(*element);
  } else if (const auto* control = view.as<ControlVal>()) {
    text += " ›" + base::join(control->ports, " ›", [](const Written& to) { return to.port; });
  } else if (const auto* block = view.as<ViewVal::Block>()) {
    base::append(text, " · {} row(s)", block->rows.size());
  } else if (view.elements()) {
    base::append(text, " · {} element(s), {} control(s)", view.elements()->size(),
                 view.controls()->size());
  }
  return text;
}

}  // namespace

std::string Value::preview() const {
  if (is_list()) return base::format("n={}", as_list().size());
  if (is_map()) return base::join(as_map().keys(), " ");
  if (is_view()) return view_preview(as_view());
  if (is_array() && as_array().rank() > 0) return field_preview(as_array());
  if (std::optional<nav::Camera> camera = as_camera(*this)) return camera_preview(*camera);
  return fmt();
}

std::string Value::type_name() const {
  switch (kind()) {
    case Kind::Int: return "Int";
    case Kind::Real: return "Real";
    case Kind::Bool: return "Bool";
    case Kind::Str: return "Str";
    case Kind::Array: {
      const ArrayData& field = as_array();
      if (field.rank() == 0) return field.elem().fmt();
      return base::format("Array<{}, {}> ({})", field.elem().fmt(), field.rank(), field.box_str());
    }
    case Kind::Range: return "Range";
    case Kind::Rel: return "Rel";
    case Kind::List: return base::format("List (n={})", as_list().size());
    case Kind::Frame: return "Frame";
    case Kind::Map: return base::format("Map (n={})", as_map().size());
    case Kind::View: return base::format("View ({})", as_view().kind_word());
    case Kind::Absent: return "Absent";
    case Kind::None: return "None";
  }
  base::unreachable("a value has no such kind");
}

}  // namespace sorvel::value
