#include "sorvel/value/value.h"

#include <algorithm>
#include <cmath>
#include <concepts>
#include <limits>
#include <numbers>
#include <type_traits>
#include <utility>

#include "base/checked.h"
#include "base/depth.h"
#include "base/match.h"
#include "base/text.h"
#include "sorvel/value/cmap.h"
#include "sorvel/value/fmt.h"
#include "sorvel/value/map.h"
#include "sorvel/value/nav.h"
#include "sorvel/value/view.h"

namespace sorvel::value {

static_assert(sizeof(Value) == 16);

namespace {

template <class T>
void destroy_as(Counted* body) {
  delete static_cast<Body<T>*>(body);
}

bool is_plain(const ArrayData& data) { return data.rank() == 0 && data.elem().is_scalar(); }

}  // namespace

template <class T>
Value Value::boxed(Kind kind, T&& content, std::size_t depth) {
  auto* body = new Body<T>(std::in_place, std::forward<T>(content));
  body->depth = static_cast<std::uint32_t>(depth);
  return {kind, {.body = body}};
}

void Value::destroy(Kind kind, Counted* body) {
  switch (kind) {
    case Kind::Str: return destroy_as<std::string>(body);
    case Kind::Array: return destroy_as<ArrayData>(body);
    case Kind::Range: return destroy_as<Range>(body);
    case Kind::Rel: return destroy_as<Rel>(body);
    case Kind::List: return destroy_as<List>(body);
    case Kind::Frame: return destroy_as<Frame>(body);
    case Kind::Map: return destroy_as<MapVal>(body);
    case Kind::View: return destroy_as<ViewVal>(body);
    case Kind::Int:
    case Kind::Real:
    case Kind::Bool:
    case Kind::Absent:
    case Kind::None: base::unreachable("a value of this kind has no body");
  }
}

Value Value::scalar(Sample sample) {
  if (sample.leaf() == Leaf::Real) return real(sample.as_real());
  return sample.leaf() == Leaf::Int ? integer(sample.as_int()) : boolean(sample.as_bool());
}

Value Value::str(std::string text) { return boxed(Kind::Str, std::move(text)); }

Value Value::range(std::int64_t start, std::int64_t end, bool inclusive) {
  return boxed(Kind::Range, Range{start, end, inclusive});
}

Value Value::rel(Rel mark) { return boxed(Kind::Rel, std::move(mark)); }

Value Value::frame(double lo, double hi) { return boxed(Kind::Frame, Frame{lo, hi}); }

Value Value::list(List items) {
  std::size_t deepest = 0;
  for (const Value& item : items) deepest = std::max(deepest, item.depth());
  return boxed(Kind::List, std::move(items), deepest + 1);
}

Value Value::map(MapVal map) {
  std::size_t deepest = 0;
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (const Value* held = map.held_at(i)) deepest = std::max(deepest, held->depth());
  }
  return boxed(Kind::Map, std::move(map), deepest + 1);
}

Value Value::view(ViewVal view) {
  std::size_t deepest = view.inner_depth();
  return boxed(Kind::View, std::move(view), deepest + 1);
}

Value Value::array(ArrayData data) {
  return is_plain(data) ? site_of(data, 0) : boxed(Kind::Array, std::move(data));
}

Value Value::array(ArrayRef data) {
  if (is_plain(*data)) return site_of(*data, 0);
  return {Kind::Array, {.body = std::exchange(data.body_, nullptr)}};
}

Value Value::site_of(const ArrayData& field, std::size_t site) {
  switch (field.elem().kind()) {
    case ElemKind::Real: return real(field.plane().real(site));
    case ElemKind::Int: return integer(field.plane().integer(site));
    case ElemKind::Bool: return boolean(field.plane().truth(site));
    case ElemKind::Rational:
    case ElemKind::Vec:
    case ElemKind::Color:
    case ElemKind::Complex:
    case ElemKind::Site:
    case ElemKind::Extent:
    case ElemKind::SO2:
    case ElemKind::SO3:
    case ElemKind::Mat:
    case ElemKind::Form:
    case ElemKind::Metric:
    case ElemKind::Product:
    case ElemKind::Sum:
    case ElemKind::Affine: return boxed(Kind::Array, field.site_at(site));
  }
  std::unreachable();
}

Value Value::color_rgba(double r, double g, double b, double a) {
  return array(ArrayData::rank0(Elem::color(), {r, g, b, a}));
}

Value Value::complex(double re, double im) {
  return array(ArrayData::rank0(Elem::complex(), {re, im}));
}

Value Value::vecr(std::span<const double> components) {
  return array(ArrayData::rank0(Elem::vec_of(Elem::real(), components.size()), components));
}

Value Value::series(std::vector<double> values) {
  return array(ArrayData::series(std::move(values)));
}

const MapVal& Value::as_map() const { return content<MapVal>(Kind::Map); }

const ViewVal& Value::as_view() const { return content<ViewVal>(Kind::View); }

ArrayRef Value::array_ref() const {
  ArrayRef holder;
  holder.body_ = static_cast<Body<ArrayData>*>(word(Kind::Array).body);
  holder.body_->retain();
  return holder;
}

template <class T>
T Value::take(Kind kind) {
  Value taken = std::move(*this);
  T& payload = taken.content<T>(kind);
  if (taken.is_unique()) return std::move(payload);
  return payload;
}

std::string Value::into_str() && { return take<std::string>(Kind::Str); }
ArrayData Value::into_array() && { return take<ArrayData>(Kind::Array); }
Value::List Value::into_list() && { return take<List>(Kind::List); }

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Int: return a.as_int() == b.as_int();
    case ValueKind::Real: return a.as_real() == b.as_real();
    case ValueKind::Bool: return a.as_bool() == b.as_bool();
    case ValueKind::Str: return a.as_str() == b.as_str();
    case ValueKind::Array: return a.as_array() == b.as_array();
    case ValueKind::Range: return a.as_range() == b.as_range();
    case ValueKind::Rel: return a.as_rel() == b.as_rel();
    case ValueKind::List: return a.as_list() == b.as_list();
    case ValueKind::Frame: return a.as_frame() == b.as_frame();
    case ValueKind::Map: return a.as_map() == b.as_map();
    case ValueKind::View: return a.as_view() == b.as_view();
    case ValueKind::Absent:
    case ValueKind::None: break;
  }
  return true;
}

Result<Value> within_depth(Value value) {
  if (value.depth() <= base::nesting_limit) return value;
  std::string_view what = value.is_list() ? "this List" : value.is_map() ? "this Map" : "this view";
  return base::Failure(base::too_deep(what, base::nesting_limit));
}

// The two short texts of a value: its type, and its readout.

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
    case ElemKind::Rational:
    case ElemKind::Vec:
    case ElemKind::Site:
    case ElemKind::Extent:
    case ElemKind::Mat:
    case ElemKind::Form:
    case ElemKind::Metric:
    case ElemKind::Product:
    case ElemKind::Sum:
    case ElemKind::Affine: return shape + " " + fiber.fmt();
  }
  std::unreachable();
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

// The exact text of a value. It serves as a key, so it leaves out nothing that tells two values
// apart, and holds nothing that differs between two runs or before and after a lazy read.

namespace {

class DebugWriter {
 public:
  std::string text;

  void write(const Value& value) {
    switch (value.kind()) {
      case ValueKind::Int: return record("Int", value.as_int());
      case ValueKind::Real: return record("Real", value.as_real());
      case ValueKind::Bool: return record("Bool", value.as_bool());
      case ValueKind::Str: return record("Str", value.as_str());
      case ValueKind::Array: return write(value.as_array());
      case ValueKind::Range: return record("Range", value.fmt());
      case ValueKind::Rel: return record("Rel", value.fmt());
      case ValueKind::List: return record("List", value.as_list());
      case ValueKind::Frame: return record("Frame", value.as_frame().lo, value.as_frame().hi);
      case ValueKind::Map: return write(value.as_map());
      case ValueKind::View: return write(value.as_view());
      case ValueKind::Absent:
      case ValueKind::None: text += value.type_name();
    }
  }

 private:
  template <class... Parts>
  void record(std::string_view head, const Parts&... parts) {
    text += head;
    text += '(';
    const char* separator = "";
    ((text += std::exchange(separator, ", "), write(parts)), ...);
    text += ')';
  }

  void write(std::floating_point auto x) { fmt::append_round_trip(text, x); }
  void write(std::integral auto n) { base::append(text, "{}", n); }
  void write(graph::NodeId node) { base::append(text, "#{}", node.index); }

  template <class Enum, class = std::enable_if_t<std::is_enum_v<Enum>>>
  void write(Enum choice) {
    write(static_cast<int>(choice));
  }

  void write(const std::string& quoted) {
    text += '"';
    for (char byte : quoted) {
      if (byte == '"' || byte == '\\') text += '\\';
      text += byte;
    }
    text += '"';
  }

  template <class Items, class = decltype(std::declval<const Items&>().begin())>
  void write(const Items& items) {
    text += '[';
    const char* separator = "";
    for (const auto& item : items) {
      text += std::exchange(separator, ", ");
      write(item);
    }
    text += ']';
  }

  template <class T>
  void write(const std::optional<T>& maybe) {
    if (maybe) return record("Some", *maybe);
    text += "Nothing";
  }

  template <class T>
  void write(const Shared<T>& shared) {
    write(*shared);
  }

  template <class First, class Second>
  void write(const std::pair<First, Second>& pair) {
    record("", pair.first, pair.second);
  }

  template <class... Forms>
  void write(const std::variant<Forms...>& choice) {
    std::visit([&](const auto& form) { write(form); }, choice);
  }

  void write(const Field& field) { record("", field.name, field.fiber); }

  void write(const Elem& fiber) {
    if (const ProductDef* def = fiber.product_def()) {
      record("Product", def->name, def->ctor, def->fields);
    } else if (const SumDef* def = fiber.sum_def()) {
      record("Sum", def->name, def->ctor, def->variants);
    } else if (const AffineDef* def = fiber.affine_def()) {
      record("Affine", def->name, def->ctor, def->module);
    } else if (fiber.is(ElemKind::Vec)) {
      record("Vec", fiber.element(), fiber.width());
    } else {
      text += fiber.fmt();
    }
  }

  void write(const Plane& plane) {
    constexpr std::string_view kinds[] = {"F64", "F32", "I64", "Bool"};
    plane.visit([&](auto elements) { record(kinds[static_cast<int>(plane.kind())], elements); });
  }

  void write(const ArrayData& field) {
    record("Array", field.shape(), field.elem(), field.planes(), field.start());
  }

  void write(const MapEntry& entry) { record("", entry.key, entry.value); }

  void write(const MapVal& map) {
    return map.source() ? record("Map", map.keys(), map.source()->debug())
                        : record("Map", map.iter());
  }

  void write(const SiteElem& name) { record("", name.kind, name.value); }
  void write(const FoldFrame& frame) { record("Fold", frame.acc, frame.elem); }
  void write(const SiteFrame& frame) { record("Site", frame.coords, frame.elems, frame.ord); }
  void write(const GestureFrame& frame) { record("Gesture", frame.payload); }
  void write(const Written& target) { record("", target.param, target.port); }
  void write(const Write& how) { record("", how.node, how.bound); }

  void write(const ControlVal& control) {
    record(name(control.kind), control.ports, control.state, control.writes, control.hint);
  }

  void write(const Anchor& anchor) { record("", anchor.ax, anchor.ay); }
  void write(const Deferred& channel) { record("Deferred", channel.node); }

  void write(const ElemVal& element) {
    base::match(
        element.form,
        [&](const ElemVal::Line& e) { record("Line", e.x, e.y, e.color, e.width, e.step); },
        [&](const ElemVal::Area& e) { record("Area", e.x, e.y0, e.y1, e.color, e.step); },
        [&](const ElemVal::Faces& e) { record("Faces", e.verts, e.indexes, e.color, e.per); },
        [&](const ElemVal::Edges& e) {
          record("Edges", e.verts, e.indexes, e.color, e.per, e.width);
        },
        [&](const ElemVal::Marks& e) {
          record("Marks", e.at, e.across, e.angle, e.width, e.color, e.caps);
        },
        [&](const ElemVal::Span& e) { record("Span", e.lo, e.hi, e.c0, e.c1, e.color); },
        [&](const ElemVal::Labels& e) {
          record("Labels", e.at, e.strings, e.anchor, e.c, e.color);
        },
        [&](const ElemVal::Points& e) { record("Points", e.x, e.y, e.size, e.color, e.marker); },
        [&](const ElemVal::Cloud& e) { record("Cloud", e.at, e.size, e.color); },
        [&](const ElemVal::Segments& e) {
          record("Segments", e.x0, e.y0, e.x1, e.y1, e.color, e.width);
        },
        [&](const ElemVal::Labels2D& e) {
          record("Labels2D", e.x, e.y, e.strings, e.anchor, e.color);
        });
  }

  void write(const Child& child) {
    base::match(
        child.form, [&](const Child::Node&) { record("Node", child.node); },
        [&](const Child::Val& held) { record("Val", child.node, held.value); },
        [&](const Child::Failed& failed) { record("Failed", child.node, failed.why); },
        [&](const Child::Walk& walk) { record("Walk", child.node, walk.items); });
  }

  void write(const Placing& place) { record("", place.align, place.justify); }

  void write(const ViewVal& view) {
    std::string_view head = view.kind_word();
    base::match(
        view.form, [&](const ElemVal& element) { write(element); },
        [&](const ControlVal& control) { write(control); },
        [&](const ViewVal::Canvas1D& v) {
          record(head, v.elements, v.controls, v.frame, v.thickness, v.along, v.place);
        },
        [&](const ViewVal::Canvas2D& v) {
          record(head, v.elements, v.controls, v.x, v.y, v.aspect, v.place);
        },
        [&](const ViewVal::Canvas3D& v) {
          record(head, v.elements, v.controls, v.camera, v.fov, v.place);
        },
        [&](const ViewVal::Block& v) {
          record(head, v.rows, v.controls, v.gap, v.pad, v.color, v.border, v.width, v.height,
                 v.place);
        },
        [&](const ViewVal::Text& v) { record(head, v.value, v.controls, v.color, v.place); });
  }
};

}  // namespace

std::string Value::debug() const {
  DebugWriter writer;
  writer.write(*this);
  return std::move(writer.text);
}

}  // namespace sorvel::value
