// The stages of `gather` that check modules, make their instances, and read fiber patterns.
#pragma once

#include "sorvel/graph/workspace/workspace.h"

namespace sorvel::graph::workspace {

/// Reports modules that share a name, and holes that share one with an item.
void check_modules(Workspace& workspace);

/// Makes a document for each `use` line that names a module, with its holes filled.
void instantiate_modules(Workspace& workspace);

/// The parser reads `Body(m, v) = b` as a function. Where the head names a fiber, this turns the
/// item into the bindings of that pattern.
void read_fiber_patterns(Workspace& workspace);

}  // namespace sorvel::graph::workspace
