// Plans the passes of a kernel: nodes that are computed site by site fuse into chains, so that
// their intermediate fields are never written out.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "sorvel/graph/graph.h"

namespace sorvel::graph::chain {

struct Pass {
  std::vector<NodeId> nodes;   ///< Ascending; one node, unless this is a chain.
  std::vector<NodeId> stores;  ///< Those of `nodes` whose values are written out, ascending.
  bool chain = false;          ///< The nodes are computed together in one walk over the sites.
  bool operator==(const Pass&) const = default;
};

/// What the planner asks its caller about a node.
struct Questions {
  std::function<std::size_t(NodeId)> rank;  ///< Zero for a single value.
  std::function<bool(NodeId)> standalone;   ///< It must be a pass of its own.
  std::function<bool(NodeId)> needed;       ///< The caller reads it after the passes have run.
  /// The caller hands its value in, so it reads nothing.
  std::function<bool(NodeId)> supplied = [](NodeId) { return false; };
};

/// Passes that compute each of `nodes` once, every pass after those whose stores it reads.
/// `nodes` is ascending, without repeats. A hold that is not standalone stores nothing: it stands
/// for its operand.
std::vector<Pass> plan(const Graph& graph, std::span<const NodeId> nodes, const Questions& ask);

/// For a node computed site by site, whether each operand (in the order of `children`) is read at
/// that same site or whole. None for any other node. `step` and `interp` always answer three
/// flags, however many operands they have.
std::optional<std::vector<bool>> site_reads(const Graph& graph, NodeId node);

/// The closed nodes that the open operands of `node` read, each once, depth first.
std::vector<NodeId> body_reads(const Graph& graph, NodeId node);

/// The `members` that `node` reaches through closed nodes that are not members, each once.
std::vector<NodeId> domain_reads(const Graph& graph, NodeId node,
                                 const std::unordered_set<NodeId>& members);

/// How many nodes `node` reaches through open operands, itself included: at least 1, and
/// otherwise at most `cap`.
std::size_t sitewise_len(const Graph& graph, NodeId node, std::size_t cap);

}  // namespace sorvel::graph::chain
