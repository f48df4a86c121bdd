// What reports call the nodes that kernels compute.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "sorvel/graph/graph.h"

namespace sorvel_jit::nodes {

class Labels {
 public:
  struct Label {
    std::string text;
    std::optional<std::size_t> line;
  };

  /// A write is named after its port, even where a symbol names the same node.
  Labels(const sorvel::graph::Graph& graph, std::span<const sorvel::graph::Symbol> symbols,
         std::span<const sorvel::graph::AgentDef> agents);

  /// A node without a name is told by its operation, and by a named node that it is part of.
  Label of(const sorvel::graph::Graph& graph, sorvel::graph::NodeId node) const;

 private:
  std::unordered_map<sorvel::graph::NodeId, Label> named_;
  std::unordered_map<sorvel::graph::NodeId, sorvel::graph::NodeId> owners_;
};

}  // namespace sorvel_jit::nodes
