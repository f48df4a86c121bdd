// What every part of a session reads: the document as it was last loaded, its evaluator, the
// clock, and the work that a turn owes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel/syntax/ast.h"
#include "vistrel/session/vocabulary.h"

namespace vistrel::session {

struct Context {
  /// Canonical; for a document read from standard input, a name in the working folder.
  std::string path;
  bool piped = false;  ///< The text came on standard input, and no file holds it.
  Clock clock;
  Instant started{};  ///< The run's clock counts seconds from here.

  // The document.
  std::string source;
  Graph graph;
  /// A copy of `graph` that the workers share, made at each load.
  std::shared_ptr<const Graph> shared_graph = std::make_shared<const Graph>();
  std::vector<Symbol> symbols;
  std::vector<AgentDef> updates;
  std::vector<sorvel::ast::Diag> diagnostics;
  std::optional<NodeId> theme_node;
  std::vector<std::string> order;  ///< The symbols' names, in the order of elaboration.
  std::uint64_t loads = 0;

  // The evaluator and its problems.
  Evaluator evaluator;
  std::vector<std::string> seed_problems;
  std::vector<std::string> eval_problems;
  bool profiled = false;  ///< The evaluator's tally times every symbol.

  // What a turn owes.
  bool walk_wanted = false;
  bool transitions_due = false;

  const Symbol* symbol(std::string_view name) const;

  /// Seconds since `started`.
  double run_clock() const;
};

}  // namespace vistrel::session
