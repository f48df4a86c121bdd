#include "sorvel-eval/eval/compute/reads.h"

#include "sorvel-eval/eval/compute/walk.h"
#include "sorvel-eval/eval/instance.h"
#include "sorvel/value/fmt.h"

namespace sorvel_eval::eval::compute {
namespace {

using sorvel::graph::SlotRole;
using value::SiteElem;
using value::SiteFrame;

[[gnu::cold]] base::Failure no_such_binder() {
  return base::fail("`for`: a binder read outside its comprehension");
}

EvalResult walked_coordinate(const SiteFrame& frame, std::size_t axis) {
  if (axis >= frame.coords.size()) return no_such_binder();
  return Value::integer(frame.coords[axis]);
}

/// What one name of a pattern such as `(x, y)` reads of an element that is a value.
EvalResult part_of(const Value& element, std::size_t position) {
  if (const auto* items = element.if_list(); items && position < items->size()) {
    return (*items)[position];
  }
  const ArrayData* site = element.if_array();
  if (!site || position >= site->elem().dim() || site->count() == 0) return no_such_binder();
  Sample sample = site->plane(position).sample(0);
  double number = sample.as_real();
  bool whole = static_cast<double>(sample.as_int()) == number && number < 0x1p63;
  if (sample.leaf() == Leaf::Real && !whole) {
    return base::fail(
        "`each`: a site pattern reads whole coordinates; this element is {} and its component {} "
        "is {} — read its components with a constructor pattern, as `vec(x, y)`",
        element.type_name(), position, sorvel::fmt::fmt_f64(number));
  }
  return Value::integer(sample.as_int());
}

EvalResult coordinate(const SiteFrame& frame, std::size_t axis) {
  if (frame.elems.empty()) return no_such_binder();
  const SiteElem& element = frame.elems.front();
  if (element.kind == SiteElem::Kind::Value) return part_of(element.value, axis);
  return walked_coordinate(frame, axis);
}

EvalResult binder(const SiteFrame& frame, std::size_t position) {
  if (position >= frame.elems.size()) return no_such_binder();
  const SiteElem& element = frame.elems[position];
  if (element.kind == SiteElem::Kind::Value) return element.value;
  if (element.kind == SiteElem::Kind::Int) return walked_coordinate(frame, 0);
  return site_value(frame.coords);
}

}  // namespace

EvalResult operate(Request& request, NodeId, const Op::Port& read) {
  const Port& port = request.tables.ports[request.read_port(read.name)];
  if (const PortValues* overlay = request.overlay()) {
    if (auto found = overlay->find(read.name); found != overlay->end()) return found->second;
  }
  if (port.value) return *port.value;
  if (port.error) return std::unexpected(*port.error);
  return base::fail("port `{}` has no value (unseeded)", read.name);
}

EvalResult operate(Request& request, NodeId, const Op::State& state) {
  Tables& tables = request.tables;
  std::string name = instance_name(request, state);
  PortId instance = request.read_port(name);
  tables.instance_reads[state.serial].insert(std::move(name));
  if (!tables.ports[instance].value) {
    Value initial = TRY(request.child(state.initial));
    tables.ports[instance].value = std::move(initial);
  }
  return *tables.ports[instance].value;
}

EvalResult operate(Request& request, NodeId, const Op::Slot& read) {
  const value::SlotFrame* frame = request.frame(read.slot);
  if (!frame) return base::fail("a slot read outside its binding header");
  if (const auto* site = std::get_if<SiteFrame>(frame)) {
    if (read.role == SlotRole::Coordinate) return coordinate(*site, read.position);
    if (read.role == SlotRole::Binder) return binder(*site, read.position);
  } else if (const auto* fold = std::get_if<value::FoldFrame>(frame)) {
    if (read.role == SlotRole::Accumulator) return fold->acc;
    if (read.role == SlotRole::Element) {
      if (!fold->elem) return base::fail("`fold`: a driverless fold binds no element");
      return *fold->elem;
    }
  } else if (read.role == SlotRole::Gesture) {
    return std::get<value::GestureFrame>(*frame).payload;
  }
  return base::fail("a slot read against the wrong header's frame");
}

}  // namespace sorvel_eval::eval::compute
