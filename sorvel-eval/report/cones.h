// The part of a graph that a document uses, and how much of it each node depends on.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "sorvel/graph/graph.h"

namespace sorvel_eval::table {

struct Cones {
  /// A node that a binding or an update reaches.
  struct Live {
    sorvel::graph::NodeId node;
    std::size_t readers = 0;  ///< The live nodes that have it as an operand.
    std::size_t cone = 0;     ///< The nodes that it reads at any depth, itself left out.
  };

  std::vector<Live> live;  ///< By ascending id.
  /// For each update, the nodes of its period, guard and writes, and all that those read.
  std::vector<std::size_t> of_update;

  /// Takes memory in proportion to the graph.
  static Cones measure(const sorvel::graph::Graph& graph,
                       std::span<const sorvel::graph::Symbol> symbols,
                       std::span<const sorvel::graph::AgentDef> agents);
};

}  // namespace sorvel_eval::table
