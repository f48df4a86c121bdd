// What the stages of `gather` that follow the reading of files share. Each stage changes the
// workspace in place and adds to its diagnostics.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sorvel/graph/workspace/workspace.h"

namespace sorvel::graph::workspace {

/// Adds a diagnostic about `line` of the document `doc`.
void report(Workspace& workspace, DocumentIndex doc, std::size_t line, std::string_view message);

/// What the line names, as it is written: `std`, or `"lib.sorv"` with its quotes.
std::string spelled_head(const ast::UseAst& use);

/// The name that the line binds: its `as` name, else its bare head or the stem of its path.
std::optional<std::string> bound_name(const ast::UseAst& use);

/// The document that a line with a quoted path reads; none when its file was not gathered.
std::optional<DocumentIndex> used_doc(const WsDoc& user, const ast::UseAst& use);

}  // namespace sorvel::graph::workspace
