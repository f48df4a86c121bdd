#include "sorvel-jit/labels.h"

#include "sorvel-eval/spell/head.h"
#include "sorvel/kernel/cone.h"

namespace sorvel_jit::nodes {

using namespace sorvel::graph;

Labels::Labels(const Graph& graph, std::span<const Symbol> symbols,
               std::span<const AgentDef> agents) {
  std::vector<NodeId> roots;
  auto name = [&](NodeId node, std::string text, std::size_t line) {
    if (named_.emplace(node, Label{std::move(text), line}).second) roots.push_back(node);
  };
  for (const AgentDef& agent : agents) {
    for (const auto& [port, node] : agent.writes) name(node, port + " update", agent.line);
  }
  for (const Symbol& symbol : symbols) {
    if (symbol.is_synthetic()) continue;
    name(symbol.port ? symbol.port->init : symbol.node, base::format("`{}`", symbol.name),
         symbol.line);
  }
  for (NodeId root : roots) {
    sorvel::kernel::walk_pre_order(graph, root, [&](NodeId node) {
      return node == root || (!named_.contains(node) && owners_.emplace(node, root).second);
    });
  }
}

Labels::Label Labels::of(const Graph& graph, NodeId node) const {
  if (auto named = named_.find(node); named != named_.end()) return named->second;
  Label label{base::format("field `{}`", sorvel_eval::spell::head(graph.op(node)))};
  if (auto owner = owners_.find(node); owner != owners_.end()) {
    const Label& whole = named_.at(owner->second);
    label = {base::format("{} in {}", label.text, whole.text), whole.line};
  }
  return label;
}

}  // namespace sorvel_jit::nodes
