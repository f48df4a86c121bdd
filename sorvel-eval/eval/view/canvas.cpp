#include "sorvel-eval/eval/view/canvas.h"

#include <algorithm>

#include "sorvel-eval/eval/view/constructors.h"
#include "sorvel/graph/builtin_id.h"
#include "sorvel/graph/queries.h"
#include "sorvel/value/nav.h"
#include "sorvel/value/read.h"

namespace sorvel_eval::eval::view {
namespace {

using sorvel::builtins::BuiltinId;
using value::ElemVal;

/// Which elements a canvas draws.
struct Surface {
  bool (*draws)(const ElemVal&);
  std::string_view phrase;
  /// For a mesh of the other space: the word of this space, and how to bring the mesh here.
  std::string_view space = {};
  std::string_view remedy = {};

  bool takes(const ViewVal& view) const { return view.as<ElemVal>() && draws(*view.as<ElemVal>()); }
};

constexpr Surface band{[](const ElemVal& element) { return element.is_1d(); },
                       "marks, span, labels"};

constexpr Surface plane{
    [](const ElemVal& element) { return element.is_2d(); },
    "line, area, points, segments, labels, and meshes of plane vertices", "plane",
    "world vertices — write the projection in the document: `for p in v { vec(p[0], p[1]) }` "
    "drops z"};

constexpr Surface world{
    [](const ElemVal& element) { return element.is_3d(); }, "meshes of world vertices", "world",
    "plane vertices — write the embedding in the document: `for p in v { vec(p[0], p[1], 0.0) }` "
    "lifts the plane to z = 0"};

bool is_mesh(const ViewVal& view) {
  const auto* element = view.as<ElemVal>();
  return element && (element->as<ElemVal::Faces>() || element->as<ElemVal::Edges>());
}

/// One item of a canvas's payload, numbered from 1.
struct PayloadItem {
  std::string_view canvas;
  const Surface& surface;
  std::size_t number;

  Result<> require_element(const Value& item) const {
    if (!item.is_view()) {
      return base::fail("`{}`: payload item {} is {}, not an element", canvas, number,
                        item.type_name());
    }
    const ViewVal& view = item.as_view();
    if (surface.takes(view)) return {};
    if (is_mesh(view) && !surface.space.empty()) {
      return base::fail(
          "`{}` draws {} meshes (the vertex fiber names the space); payload item {} is a {} of {}",
          canvas, surface.space, number, view.kind_word(), surface.remedy);
    }
    return base::fail("`{}`: the canvas takes {}; payload item {} is a {}", canvas, surface.phrase,
                      number, view.kind_word());
  }

  Result<std::vector<Value>> splice_elements(const Value& list) const {
    std::vector<Value> elements = value::spliced(list);
    for (std::size_t entry = 1; const Value& element : elements) {
      if (!element.is_view()) {
        return base::fail("`{}`: payload item {} splices {} at entry {}, not an element", canvas,
                          number, element.type_name(), entry);
      }
      if (!surface.takes(element.as_view())) {
        return base::fail("`{}`: the canvas takes {}; payload item {} splices a {} at entry {}",
                          canvas, surface.phrase, number, element.as_view().kind_word(), entry);
      }
      ++entry;
    }
    return elements;
  }
};

/// The payload is the last operand of every canvas.
Result<std::vector<Child>, Halt> want_elements(const Construction& call, const Surface& surface) {
  std::vector<Child> children;
  std::size_t number = 0;
  for (NodeId node : sorvel::graph::payload_items(call.request.graph, call.view.args.back())) {
    PayloadItem item{call.view.name, surface, ++number};
    Value given = TRY(call.request.child(node));
    if (given.is_none() || call.walked_nothing(node, given)) continue;
    if (given.is_list()) {
      std::vector<Value> elements = TRY(item.splice_elements(given));
      if (!elements.empty()) children.push_back({node, Child::Walk{std::move(elements)}});
    } else {
      TRY(item.require_element(given));
      children.push_back(call.child_of(node, given));
    }
  }
  return children;
}

/// Whether `node` is the default of a frame: the `extent` of a List of calls of `measure`.
bool synthesized_frame(const Graph& graph, NodeId node, BuiltinId measure) {
  const auto* call = graph.as<Op::Call>(node);
  if (!call || call->builtin() != BuiltinId::Extent || call->args.size() != 1) return false;
  const auto* list = graph.as<Op::List>(call->args.front());
  return list && !list->items.empty() &&
         std::all_of(list->items.begin(), list->items.end(), [&](NodeId item) {
           const auto* measured = graph.as<Op::Call>(item);
           return measured && measured->builtin() == measure;
         });
}

/// The frame along `axis` is the operand at that position, and `key` is its name.
Result<void, Halt> check_frame(const Construction& call, std::size_t axis, std::string_view key,
                               std::span<const Child> elements) {
  NodeId node = call.view.args[axis];
  if (elements.empty() && synthesized_frame(call.request.graph, node,
                                            axis == 0 ? BuiltinId::XExtent : BuiltinId::YExtent)) {
    return base::fail(
        "`{}`: `{}` defaults to the elements' data box, and this view draws no element — give the "
        "range explicitly",
        call.view.name, key);
  }
  Value frame = TRY(call.request.child(node));
  if (value::as_frame(frame)) return {};
  return base::fail("`{}`: `{}` must conform to Frame, got {}", call.view.name, key,
                    frame.type_name());
}

}  // namespace

Result<ViewVal, Halt> canvas1d(const Construction& call, Controls controls) {
  ViewVal::Canvas1D built;
  built.controls = std::move(controls);
  built.elements = TRY(want_elements(call, band));
  TRY(call.check_scalar("thickness", LeftOut::Refused));
  TRY(call.check_word("along", "x", "y"));
  TRY(check_frame(call, 0, "frame", built.elements));
  TRY(call.check_placing());

  built.frame = TRY(call.record(call.view.args[0]));
  built.thickness = TRY(call.record("thickness"));
  built.along = TRY(call.record("along"));
  built.place = TRY(call.record_placing());
  return ViewVal{std::move(built)};
}

Result<ViewVal, Halt> canvas2d(const Construction& call, Controls controls) {
  ViewVal::Canvas2D built;
  built.controls = std::move(controls);
  built.elements = TRY(want_elements(call, plane));
  TRY(check_frame(call, 0, "x", built.elements));
  TRY(check_frame(call, 1, "y", built.elements));
  TRY(call.check_word("aspect", "free", "equal"));
  TRY(call.check_placing());

  built.x = TRY(call.record(call.view.args[0]));
  built.y = TRY(call.record(call.view.args[1]));
  built.aspect = TRY(call.record("aspect"));
  built.place = TRY(call.record_placing());
  return ViewVal{std::move(built)};
}

Result<ViewVal, Halt> canvas3d(const Construction& call, Controls controls) {
  ViewVal::Canvas3D built;
  built.controls = std::move(controls);
  built.elements = TRY(want_elements(call, world));
  TRY(call.check("camera", "Camera",
                 [](const Value& given) { return given.is_absent() || value::as_camera(given); }));
  TRY(call.check_scalar("fov", LeftOut::Admitted));
  TRY(call.check_placing());

  built.camera = TRY(call.record("camera"));
  built.fov = TRY(call.record("fov"));
  built.place = TRY(call.record_placing());
  return ViewVal{std::move(built)};
}

}  // namespace sorvel_eval::eval::view
