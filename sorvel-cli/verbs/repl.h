// `sorvel repl`: the prompt at a terminal, and a session of piped lines anywhere else.
#pragma once

#include <optional>
#include <string>

#include "sorvel-cli/render/options.h"

namespace sorvel_cli::verbs {

struct ReplArgs {
  std::optional<std::string> path;  ///< Its text starts the session; it is never written.
  render::Options output;
};

/// A piped session fails when any of its entries did.
bool repl(const ReplArgs& args);

}  // namespace sorvel_cli::verbs
