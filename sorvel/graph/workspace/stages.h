// The stages of `gather` that follow the reading of files, and what they share. Each stage changes
// the workspace in place and adds to its diagnostics.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sorvel/graph/workspace/workspace.h"

namespace sorvel::graph::workspace {

/// Reports modules that share a name, and holes that share one with an item.
void check_modules(Workspace& workspace);

/// Makes a document for each `use` line that names a module, with its holes filled.
void instantiate_modules(Workspace& workspace);

/// The parser reads `Body(m, v) = b` as a function. Where the head names a fiber, this turns the
/// item into the bindings of that pattern.
void read_fiber_patterns(Workspace& workspace);

/// Fills the `imports` of every document outside the namespaces.
void bind_imports(Workspace& workspace);

/// Adds a diagnostic about `line` of the document `doc`.
void report(Workspace& workspace, DocIndex doc, std::size_t line, std::string_view message);

/// What the line names, as it is written: `std`, or `"lib.sorv"` with its quotes.
std::string spelled_head(const ast::UseAst& use);

/// The name that the line binds: its `as` name, else its bare head or the stem of its path.
std::optional<std::string> bound_name(const ast::UseAst& use);

/// The document that a line with a quoted path reads; none when its file was not gathered.
std::optional<DocIndex> used_doc(const WsDoc& user, const ast::UseAst& use);

}  // namespace sorvel::graph::workspace
