// The analysis report: how each binding and each update would be compiled, or why it would not.
// Nothing is evaluated to make it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "sorvel-eval/spell/spell.h"
#include "sorvel/graph/cone.h"
#include "sorvel/graph/graph.h"
#include "sorvel/present/styled.h"
#include "sorvel/value/width.h"

namespace sorvel_cli::explain {

/// One cell of the admission table.
struct Admission {
  std::string_view lane;
  Result<std::vector<sorvel::kernel::spec::Width>> widths;
};

/// What the report says of one binding or update.
struct Entry {
  bool is_update = false;
  std::string name;  ///< For an update, the ports that it writes.
  std::size_t line = 0;
  std::string kind;
  std::vector<std::string> ports = {};  ///< Those that it reads.
  std::vector<std::string> cuts = {};   ///< The formulas whose values a kernel takes from its host.
  std::vector<std::string> guard = {};  ///< The conjuncts.
  std::vector<Admission> lanes = {};
};

/// Borrows an elaborated document that has no diagnostic.
class Explainer {
 public:
  Explainer(const sorvel::graph::Graph& graph, std::span<const sorvel::graph::Symbol> symbols,
            std::span<const sorvel::graph::AgentDef> updates);

  /// A port has only a kind.
  Entry binding(const sorvel::graph::Symbol& symbol);
  Entry update(const sorvel::graph::AgentDef& update);

  /// The document's own bindings and updates, by line.
  std::vector<Entry> all();

 private:
  std::string kind_of(sorvel::graph::NodeId node) const;
  std::vector<std::string> ports_read(std::span<const sorvel::graph::NodeId> roots);

  const sorvel::graph::Graph& graph_;
  std::span<const sorvel::graph::Symbol> symbols_;
  std::span<const sorvel::graph::AgentDef> updates_;
  sorvel_eval::spell::Names names_;
  sorvel::graph::PortMemo port_memo_;
  std::unordered_set<sorvel::graph::NodeId> bindings_;  ///< The nodes of the derived bindings.
};

}  // namespace sorvel_cli::explain
