// Rebuilds an expression of the graph over other operands.
#pragma once

#include <unordered_map>

#include "sorvel/graph/graph.h"

namespace sorvel::graph::diff {

/// Each node to replace, and its image.
using Substitution = std::unordered_map<NodeId, NodeId>;

/// `node` with every read of a replaced node turned into a read of its image; what reads none of
/// them keeps its id. The ports that a control writes are targets and not reads, so they stay.
NodeId substitute(Graph& graph, NodeId node, const Substitution& images);

}  // namespace sorvel::graph::diff
