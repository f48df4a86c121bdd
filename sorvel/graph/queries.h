// Small questions about nodes that the graph alone answers, without kinds or values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

/// The value of an expression of Int literals, signs, `+`, `-` and `*`. None for any other
/// expression, and for one that overflows or is nested too deeply.
std::optional<std::int64_t> const_int(const Graph& graph, NodeId node);

/// A box that the text states outright, axis by axis.
struct ConstSpace {
  std::vector<std::int64_t> starts;
  std::vector<std::uint64_t> extents;
};

/// The box that a constant count, a constant range or a List literal of them states. An axis
/// that runs backwards is empty.
std::optional<ConstSpace> const_space(const Graph& graph, NodeId node);

/// Names both the read of some rows of a loaded member and the product `(rows: …)`.
inline constexpr std::string_view rows_call = "(rows)";

/// Whether a call is the read of rows, which alone has four arguments.
constexpr bool is_row_read(std::string_view name, std::size_t argument_count) {
  return name == rows_call && argument_count == 4;
}

/// Whether a call builds a product without a declared name: its name is a head like "(x, y)".
constexpr bool stated_product(std::string_view name, std::size_t argument_count) {
  return name.size() >= 2 && name.starts_with('(') && name.ends_with(')') &&
         !is_row_read(name, argument_count);
}

/// The component names of a head for which `stated_product` holds.
std::vector<std::string_view> head_components(std::string_view head);

/// The declared product that a call of `name` builds, or null.
inline const value::Elem* prod_by_name(const Graph& graph, std::string_view name) {
  return graph.fiber(name);
}

}  // namespace sorvel::graph
