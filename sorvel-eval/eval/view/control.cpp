#include "sorvel-eval/eval/view/control.h"

#include "sorvel-eval/eval/instance.h"
#include "sorvel-eval/eval/view/constructors.h"

namespace sorvel_eval::eval::view {
namespace {

std::optional<std::string> port_named_by(const Request& request, NodeId target) {
  if (const auto* port = request.graph.as<Op::Port>(target)) return port->name;
  if (const auto* state = request.graph.as<Op::State>(target)) {
    return instance_name(request, *state);
  }
  return std::nullopt;
}

value::Write captured(const Request& request, NodeId node) {
  value::Write write{node};
  for (SlotNumber slot : request.graph.open_slots(node)) {
    const value::SlotFrame* frame = request.frame(slot);
    if (frame && slot != sorvel::graph::gesture_slot) write.bound.emplace_back(slot, *frame);
  }
  return write;
}

/// A setting that reads a port, or an instance's state, names that target under its own key. The
/// hint is the footer's text and names nothing.
std::vector<value::Written> named_writes(const Construction& call) {
  std::vector<value::Written> named;
  for (const auto& [key, node] : call.view.named) {
    if (key == "hint") continue;
    if (std::optional<std::string> port = port_named_by(call.request, node)) {
      named.push_back({key, *std::move(port)});
    }
  }
  return named;
}

EvalResult key_name(const Construction& call) {
  std::optional<NodeId> node = call.option("name");
  if (!node) return base::fail("`key`: the key it claims is required");
  Value name = TRY(call.request.child(*node));
  if (!name.is_str()) return base::fail("`key`: `name` is a Str, got {}", name.type_name());
  return name;
}

}  // namespace

Result<ViewVal, Halt> control(const Construction& call, value::ControlKind kind) {
  const std::string& name = call.view.name;
  value::ControlVal built{kind, named_writes(call)};
  if (std::optional<NodeId> node = call.option("hint")) {
    Value hint = TRY(call.request.child(*node));
    if (!hint.is_str()) {
      return base::fail("`{}`: `hint` must be a Str (the footer's words); got {}", name,
                        hint.type_name());
    }
    built.hint = hint.as_str();
  }
  if (kind == value::ControlKind::Key) built.state.push_back(TRY(key_name(call)));

  for (std::span<const NodeId> rest = call.view.args; !rest.empty(); rest = rest.subspan(2)) {
    if (rest.size() == 1) {
      return base::fail("`{}`: each port is followed by the value it takes", name);
    }
    std::size_t number = built.writes.size() + 1;
    std::optional<std::string> port = port_named_by(call.request, rest[0]);
    if (!port) return base::fail("`{}`: write {} names no port", name, number);
    built.ports.push_back({std::to_string(number), *std::move(port)});
    built.writes.push_back(captured(call.request, rest[1]));
  }
  return ViewVal{std::move(built)};
}

}  // namespace sorvel_eval::eval::view
