#include "sorvel-eval/report/cones.h"

#include <algorithm>
#include <bitset>

namespace sorvel_eval::table {
namespace {

using sorvel::graph::AgentDef;
using sorvel::graph::Graph;
using sorvel::graph::NodeId;
using sorvel::graph::Symbol;

/// Cones are counted against this many nodes at a time: a whole bit matrix would be quadratic.
constexpr std::size_t stripe_nodes = 2048;
using Stripe = std::bitset<stripe_nodes>;

/// Positions among the live nodes.
using Positions = base::SmallVector<std::uint32_t, 4>;

std::vector<NodeId> roots_of(const Graph& graph, const AgentDef& update) {
  std::vector<NodeId> roots = {update.period};
  if (update.guard) roots.push_back(*update.guard);
  for (const sorvel::graph::NamedNode& write : update.writes) roots.push_back(write.node);
  std::erase_if(roots, [&](NodeId root) { return root.index >= graph.size(); });
  return roots;
}

std::vector<bool> liveness(const Graph& graph, std::span<const Symbol> symbols,
                           std::span<const AgentDef> agents) {
  std::vector<bool> live(graph.size());
  for (const Symbol& symbol : symbols) {
    if (symbol.node.index < graph.size()) live[symbol.node.index] = true;
  }
  for (const AgentDef& update : agents) {
    for (NodeId root : roots_of(graph, update)) live[root.index] = true;
  }
  // An operand has a lower id than its reader, so one pass downwards reaches them all.
  for (std::size_t id = graph.size(); id-- > 0;) {
    if (!live[id]) continue;
    for (NodeId operand : children(graph.op(NodeId(id)))) live[operand.index] = true;
  }
  return live;
}

template <class Nodes>
Positions distinct_positions(Nodes nodes, std::span<const std::uint32_t> position_of) {
  std::sort(nodes.begin(), nodes.end());
  Positions positions;
  for (NodeId node : nodes) {
    std::uint32_t position = position_of[node.index];
    if (positions.empty() || positions.back() != position) positions.push_back(position);
  }
  return positions;
}

}  // namespace

Cones Cones::measure(const Graph& graph, std::span<const Symbol> symbols,
                     std::span<const AgentDef> agents) {
  Cones cones{.of_update = std::vector<std::size_t>(agents.size())};
  std::vector<bool> is_live = liveness(graph, symbols, agents);
  std::vector<std::uint32_t> position_of(graph.size());
  std::vector<Positions> operands;
  for (std::size_t id = 0; id < graph.size(); ++id) {
    if (!is_live[id]) continue;
    position_of[id] = cones.live.size();
    cones.live.push_back({NodeId(id)});
    operands.push_back(distinct_positions(children(graph.op(NodeId(id))), position_of));
    for (std::size_t operand : operands.back()) ++cones.live[operand].readers;
  }
  std::vector<Positions> roots;
  for (const AgentDef& update : agents) {
    roots.push_back(distinct_positions(roots_of(graph, update), position_of));
  }

  std::vector<Stripe> reads(cones.live.size());
  for (std::size_t first = 0; first < reads.size(); first += stripe_nodes) {
    auto with_their_cones = [&](const Positions& nodes) {
      Stripe reached;
      for (std::size_t node : nodes) {
        if (node < first) continue;
        reached |= reads[node];
        if (node - first < stripe_nodes) reached.set(node - first);
      }
      return reached;
    };
    for (std::size_t node = first; node < reads.size(); ++node) {
      reads[node] = with_their_cones(operands[node]);
      cones.live[node].cone += reads[node].count();
    }
    for (std::size_t update = 0; update < roots.size(); ++update) {
      cones.of_update[update] += with_their_cones(roots[update]).count();
    }
  }
  return cones;
}

}  // namespace sorvel_eval::table
