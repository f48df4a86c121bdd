// What a document may state at its top level, checked before anything is lowered.
#pragma once

#include <vector>

#include "sorvel/graph/scope/scope.h"
#include "sorvel/graph/workspace/workspace.h"
#include "sorvel/syntax/ast.h"

namespace sorvel::graph::elaborate {

/// One context for each document of `workspace`, which defines the items that pass. The faults of
/// the others are appended to `diags`, with those of used documents that do more than define.
std::vector<scope::DocCtx> check_documents(const workspace::Workspace& workspace,
                                           std::vector<ast::Diag>& diags);

}  // namespace sorvel::graph::elaborate
