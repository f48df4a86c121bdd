// The stage of `gather` that binds what each document imports from those that it uses.
#pragma once

#include "sorvel/graph/workspace/workspace.h"

namespace sorvel::graph::workspace {

/// Fills the `imports` of every document outside the namespaces.
void bind_imports(Workspace& workspace);

}  // namespace sorvel::graph::workspace
