// Small questions about nodes that the graph alone answers, without kinds or values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel/graph/graph.h"
#include "sorvel/graph/wording.h"

namespace sorvel::graph {

/// The items of an `Op::List`; any other node stands for itself.
std::vector<NodeId> list_items(const Graph& graph, NodeId node);

/// As `list_items`, with the items that are list literals spliced in, one level deep.
std::vector<NodeId> payload_items(const Graph& graph, NodeId node);

/// Whether a header walks the items of `domain`: it is an `each` over a List literal that holds
/// no range.
bool each_walks_items(const Graph& graph, bool each, NodeId domain);

/// Whether a header walks several collections side by side, one for each of its binders.
inline bool walks_in_lockstep(const Op::Comprehension& header) { return header.binders.size() > 1; }

/// The value of an expression of Int literals, signs, `+`, `-` and `*`. None for any other
/// expression, and for one that overflows or is nested too deeply.
std::optional<std::int64_t> const_int(const Graph& graph, NodeId node);

/// The span of positions that a lone selector reads, written as a slice or as a range; none for a
/// selector that reads one position.
std::optional<SelOp::Slice> selected_span(const Graph& graph, std::span<const SelOp> selectors);

/// A box that the text states outright, axis by axis.
struct ConstSpace {
  std::vector<std::int64_t> starts;
  std::vector<std::uint64_t> extents;
};

/// The box that a constant count, a constant range or a List literal of them states. An axis
/// that runs backwards is empty.
std::optional<ConstSpace> const_space(const Graph& graph, NodeId node);

/// The component names of a product's head, "(x, y)".
std::vector<std::string_view> head_components(std::string_view head);

/// The declared product that a call constructs, or null.
inline const value::Elem* constructed_product(const Graph& graph, const Op::Call& call) {
  const auto* constructor = call.called.as<Called::Constructor>();
  return constructor ? graph.fiber(constructor->fiber) : nullptr;
}

}  // namespace sorvel::graph
