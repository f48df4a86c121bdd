// The kind analysis: gives each node of an elaborated graph a kind, and refuses what cannot fit.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "sorvel/graph/graph.h"
#include "sorvel/graph/kind_lattice.h"
#include "sorvel/graph/records.h"
#include "sorvel/syntax/ast.h"

namespace sorvel::graph::kind {

/// A note for the reader, which changes no kind and stops nothing.
using Report = Placed;

/// One write of an update: the update's place among the document's, and the write's among its own.
struct WriteAt {
  std::size_t agent;
  std::size_t write;
};

/// Only a node with a source site is refused, and at most once. A refusal of a write refuses that
/// write alone, at its own line: what it writes is one node with every equal formula of the
/// document, and those stay as they are.
struct Refusal {
  ast::Diag diag;
  NodeId node;
  std::optional<WriteAt> write = std::nullopt;
};

/// Neither table holds the unknown kind.
struct Tables {
  KindTable kinds;  ///< The nodes that have the same kind under every frame.
  Framed framed;
};

struct Analysis {
  std::vector<Refusal> refusals;  ///< Sorted by line.
  std::vector<Report> reports;    ///< Sorted by line.
  KindTable kinds;
  Framed framed;
};

/// Kinds every symbol and update, after settling the kinds of the written ports that state no
/// fiber, and checks each write against the fiber that its port states.
Analysis analyze(const Graph& graph, std::span<const Symbol> symbols,
                 std::span<const AgentDef> agents);

/// Kinds only `roots` and what they read, taking the kinds in `seeds` as given.
Tables analyze_at(const Graph& graph, std::span<const Symbol> symbols,
                  std::span<const NodeId> roots, KindTable seeds);

}  // namespace sorvel::graph::kind
