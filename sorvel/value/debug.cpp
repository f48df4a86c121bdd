// The exact text of a value. It serves as a key, so it leaves out nothing that tells two values
// apart, and holds nothing that differs between two runs or before and after a lazy read.
#include <concepts>
#include <type_traits>

#include "base/match.h"
#include "sorvel/value/fmt.h"
#include "sorvel/value/map.h"
#include "sorvel/value/view.h"

namespace sorvel::value {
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
