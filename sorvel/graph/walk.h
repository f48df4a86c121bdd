// Walks along operands. A flat text can make a graph of any depth, so none of them recurses.
#pragma once

#include <unordered_map>

#include "base/function_ref.h"
#include "sorvel/graph/graph.h"

namespace sorvel::graph {

/// Walks depth first from `root`, in the order of `children`. A node that `enter` declines is
/// passed over with its operands; every other is handed to `leave` after them. A shared node is
/// offered once for each of its readers. Both callbacks may add nodes to the graph.
void walk_post_order(const Graph& graph, NodeId root, base::FunctionRef<bool(NodeId)> enter,
                     base::FunctionRef<void(NodeId)> leave);

/// Tells which nodes depend on one target, looking at each node once over all questions.
class Readers {
 public:
  Readers(const Graph& graph, NodeId target) : graph_(graph), target_(target) {}

  /// Whether `node` is the target, or reaches it through operands.
  bool reads(NodeId node);

 private:
  const Graph& graph_;
  NodeId target_;
  std::unordered_map<NodeId, bool> reading_;
};

}  // namespace sorvel::graph
