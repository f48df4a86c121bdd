#include "sorvel-eval/eval/instance.h"

#include <algorithm>
#include <bit>

#include "sorvel-eval/eval/request.h"
#include "sorvel/graph/walk.h"

namespace sorvel_eval::eval {
namespace {

std::string value_key(const Value& element) {
  using Kind = Value::Kind;
  switch (element.kind()) {
    case Kind::Int: return base::format("i{}", element.as_int());
    case Kind::Real: return base::format("r{:x}", std::bit_cast<std::uint64_t>(element.as_real()));
    case Kind::Bool: return element.as_bool() ? "b1" : "b0";
    case Kind::Str: return base::format("s{}:{}", element.as_str().size(), element.as_str());
    case Kind::None: return "n";
    case Kind::Array:
    case Kind::Range:
    case Kind::Rel:
    case Kind::List:
    case Kind::Frame:
    case Kind::Map:
    case Kind::View:
    case Kind::Absent:
    default: return "d" + element.debug();
  }
}

}  // namespace

std::string instance_prefix(std::uint64_t serial) { return base::format("#state:{}:", serial); }

std::string instance_name(const Request& request, const Op::State& state) {
  std::string name = instance_prefix(state.serial);
  for (SlotNumber slot = 0; slot < state.depth; ++slot) {
    if (const auto* site = std::get_if<value::SiteFrame>(request.frame(slot))) {
      base::append(name, "[{}@{}]", frame_key(*site), site->ord);
    }
  }
  return name;
}

std::string frame_key(const value::SiteFrame& frame) {
  std::string key;
  for (const value::SiteElem& element : frame.elems) {
    if (element.kind == value::SiteElem::Kind::Value) {
      key += value_key(element.value);
    } else {
      for (std::int64_t coordinate : frame.coords) base::append(key, "{},", coordinate);
    }
    key += ';';
  }
  return key;
}

bool cone_has_state(Request& request, NodeId root) {
  const Graph& graph = request.graph;
  std::vector<std::optional<bool>>& known = request.tables.cone_state;
  if (known.size() < graph.size()) known.resize(graph.size());
  if (known[root.index]) return *known[root.index];

  auto has_state = [&](NodeId node) { return *known[node.index]; };
  sorvel::graph::walk_post_order(
      graph, root, [&](NodeId node) { return !known[node.index]; },
      [&](NodeId node) {
        sorvel::graph::Operands operands = sorvel::graph::children(graph.op(node));
        known[node.index] =
            graph.is<Op::State>(node) || std::any_of(operands.begin(), operands.end(), has_state);
      });
  return has_state(root);
}

}  // namespace sorvel_eval::eval
