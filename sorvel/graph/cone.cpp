#include "sorvel/graph/cone.h"

#include <algorithm>
#include <iterator>

#include "sorvel/graph/walk.h"

namespace sorvel::graph {
namespace {

using SharedPorts = std::shared_ptr<const PortList>;

/// Most nodes add no port to what one operand reads, and then share that operand's list.
SharedPorts united(const SharedPorts& a, const SharedPorts& b) {
  if (a == b || std::includes(a->begin(), a->end(), b->begin(), b->end())) return a;
  if (std::includes(b->begin(), b->end(), a->begin(), a->end())) return b;
  PortList both;
  std::set_union(a->begin(), a->end(), b->begin(), b->end(), std::back_inserter(both));
  return std::make_shared<const PortList>(std::move(both));
}

}  // namespace

SharedPorts ports_in_cone(const Graph& graph, NodeId node, PortMemo& memo) {
  const auto no_ports = std::make_shared<const PortList>();
  walk_post_order(
      graph, node, [&](NodeId reached) { return !memo.contains(reached); },
      [&](NodeId finished) {
        SharedPorts ports = no_ports;
        if (const auto* port = graph.as<Op::Port>(finished)) {
          ports = std::make_shared<const PortList>(PortList{port->name});
        }
        for (NodeId operand : children(graph.op(finished))) ports = united(ports, memo.at(operand));
        memo.emplace(finished, std::move(ports));
      });
  return memo.at(node);
}

PortList cone_ports(const Graph& graph, NodeId node) {
  PortMemo memo;
  return *ports_in_cone(graph, node, memo);
}

BindingNames::BindingNames(std::span<const Symbol> symbols) : symbols_(symbols) {}

std::optional<std::string_view> BindingNames::find(NodeId node) const {
  if (!indexed_) index_symbols();
  std::optional<std::uint32_t> at = symbol_of(node);
  if (!at) return std::nullopt;
  return symbols_[*at].name;
}

void BindingNames::index_symbols() const {
  for (std::uint32_t at = 0; at < symbols_.size(); ++at) {
    const Symbol& symbol = symbols_[at];
    if (!symbol.port && !symbol_of(symbol.node)) index_.add(symbol.node.index, at);
  }
  indexed_ = true;
}

std::optional<std::uint32_t> BindingNames::symbol_of(NodeId node) const {
  return index_.find(node.index,
                     [&](std::uint32_t candidate) { return symbols_[candidate].node == node; });
}

std::optional<Rewritten> rewritten_in_cone(const Graph& graph, NodeId node, const PortNames* ports,
                                           const BindingNames& bindings) {
  struct Step {
    NodeId node;
    std::optional<std::size_t> from;  ///< Into `walked`, the step that reached this one.
  };
  // The binding on the way is looked for only once a read is found, which most cones hold none of.
  std::vector<Step> walked;
  auto through = [&](const Step& found) {
    std::vector<NodeId> way;
    for (std::optional<std::size_t> at = found.from; at; at = walked[*at].from)
      way.push_back(walked[*at].node);
    for (auto outward = way.rbegin(); outward != way.rend(); ++outward) {
      if (std::optional<std::string_view> name = bindings.find(*outward)) return name;
    }
    return std::optional<std::string_view>();
  };
  std::vector<Step> pending = {{node, std::nullopt}};
  std::unordered_set<NodeId> visited;
  while (!pending.empty()) {
    Step step = pending.back();
    pending.pop_back();
    if (!visited.insert(step.node).second) continue;

    const Op& op = graph.op(step.node);
    if (op.is<Op::State>()) return Rewritten{std::nullopt, through(step)};
    if (const auto* port = op.as<Op::Port>()) {
      bool counts = ports ? ports->contains(port->name) : !port->name.starts_with('#');
      if (counts) return Rewritten{port->name, through(step)};
    }
    walked.push_back(step);
    Operands operands = children(op);
    for (std::size_t i = operands.size(); i-- > 0;)
      pending.push_back({operands[i], walked.size() - 1});
  }
  return std::nullopt;
}

}  // namespace sorvel::graph
