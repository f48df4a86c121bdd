#include "sorvel/graph/walk.h"

#include <algorithm>
#include <vector>

namespace sorvel::graph {

void walk_post_order(const Graph& graph, NodeId root, base::FunctionRef<bool(NodeId)> enter,
                     base::FunctionRef<void(NodeId)> leave) {
  struct Frame {
    NodeId node;
    Operands operands;
    std::size_t next = 0;
  };
  std::vector<Frame> path;
  auto reach = [&](NodeId node) {
    if (enter(node)) path.push_back({node, children(graph.op(node))});
  };

  reach(root);
  while (!path.empty()) {
    Frame& frame = path.back();
    if (frame.next < frame.operands.size()) {
      reach(frame.operands[frame.next++]);
    } else {
      leave(frame.node);
      path.pop_back();
    }
  }
}

bool Readers::reads(NodeId node) {
  // Operands are older than their readers, so nothing older than the target can read it.
  auto settled = [&](NodeId known) {
    return known <= target_ ? known == target_ : reading_.at(known);
  };
  walk_post_order(
      graph_, node,
      [&](NodeId reached) { return reached > target_ && !reading_.contains(reached); },
      [&](NodeId finished) {
        Operands operands = children(graph_.op(finished));
        reading_.emplace(finished, std::any_of(operands.begin(), operands.end(), settled));
      });
  return settled(node);
}

}  // namespace sorvel::graph
