// `sorvel lsp`: the language server, on standard input and output.
#pragma once

namespace sorvel_cli::verbs {

struct LspArgs {};

/// Succeeds when the client has asked for a shutdown before it leaves.
bool serve(const LspArgs& args);

}  // namespace sorvel_cli::verbs
