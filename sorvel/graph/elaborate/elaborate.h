// Elaboration: the one step from a gathered workspace to a graph that is named, checked and kinded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sorvel/graph/graph.h"
#include "sorvel/graph/kind/analyze.h"
#include "sorvel/graph/records.h"
#include "sorvel/graph/workspace/workspace.h"
#include "sorvel/syntax/ast.h"

namespace sorvel::graph::elaborate {

/// What the root document states, in nodes of the graph. It borrows nothing from the workspace.
struct Elaborated {
  std::optional<std::string> doc;  ///< The root's own doc string.
  /// The root's ports and bindings in source order, then one hidden `state` port for each load.
  std::vector<Symbol> symbols;
  std::vector<AgentDef> agents;  ///< The updates that passed their checks, in source order.
  /// The name of every port, each after the ports that its initial value reads.
  std::vector<std::string> order;
  std::vector<LoadDecl> loads;  ///< Each file once, in the order in which they were met.
  /// Without the workspace's own, which come before them. No line and message appear twice.
  std::vector<ast::Diag> diagnostics;
  std::vector<kind::Report> reports;
  /// The value of `theme`. The library binds one, so ask `symbols` whether the root does.
  std::optional<NodeId> theme;
};

/// Lowers `workspace` into `graph` and kinds it. It never fails: every fault is a diagnostic, and
/// leaves an `Op::Refused` where its expression stood.
///
/// `graph` may hold earlier texts. Their nodes keep their ids, but their fibers, kinds and refusal
/// marks are replaced, so elaborate into a copy when the earlier text must outlive a faulty one.
Elaborated elaborate(const workspace::Workspace& workspace, Graph& graph);

}  // namespace sorvel::graph::elaborate
