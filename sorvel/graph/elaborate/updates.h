// The update blocks of the root document: what they may write, and how they may be configured.
#pragma once

#include <optional>

#include "sorvel/graph/lower/lowerer.h"
#include "sorvel/graph/records.h"
#include "sorvel/syntax/ast.h"

namespace sorvel::graph::elaborate {

/// None when a target or the configuration is refused. A faulty period or guard is only reported.
std::optional<AgentDef> lower_update(lower::Lowerer& lowerer, const ast::AgentAst& update);

}  // namespace sorvel::graph::elaborate
