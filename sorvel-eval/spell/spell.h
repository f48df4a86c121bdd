// Quotes a node as the document wrote it, or spells it back from the graph as one short line of the
// language where no text was kept, for messages about values that have no name of their own.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sorvel/graph/graph.h"

namespace sorvel_eval::spell {

using Names = std::unordered_map<sorvel::graph::NodeId, std::string>;

/// How many levels of operations a message spells. What lies deeper and has no name is `…`.
inline constexpr std::size_t message_depth = 3;

/// What a document calls its nodes, and which of its updates write which port.
struct Provenance {
  /// For the node of each symbol that is not synthetic, the first such symbol's name.
  Names names;
  /// For each written port, the line of the update of each write.
  std::map<std::string, std::vector<std::size_t>, std::less<>> writers;

  static Provenance read(std::span<const sorvel::graph::Symbol> symbols,
                         std::span<const sorvel::graph::AgentDef> agents);

  /// `the update on line 7`, `the updates on lines 12, 30`; nothing when no update writes `port`.
  std::optional<std::string> written_by(std::string_view port) const;
};

/// The node's name when it has one, and else its formula. A literal constant spells as itself.
std::string spell(const sorvel::graph::Graph& graph, const Names& names,
                  sorvel::graph::NodeId node);

/// The formula even of a node that `names` holds. Ports and binders still spell as their names.
std::string structure(const sorvel::graph::Graph& graph, const Names& names,
                      sorvel::graph::NodeId node);

/// Whether the node is a binding, a binder or a port that the document names, be it read where it
/// is known to be present. A literal constant has no name, whatever binding holds it.
bool is_named(const sorvel::graph::Graph& graph, const Names& names, sorvel::graph::NodeId node);

}  // namespace sorvel_eval::spell
