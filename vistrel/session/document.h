// The session's hold on its text: the rewrites that a save will make, and the problems that stand.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vistrel/log.h"
#include "vistrel/session/vocabulary.h"

namespace vistrel::session::document {

/// A value that a save will write into the port's declaration.
struct PendingWrite {
  Value value;
  /// The declaration's lines as the text read when the value was held. An edit of any of them
  /// supersedes the rewrite.
  std::string line;
};

/// The lines of the declaration at `symbol`, in `source`, up to the next symbol or update of the
/// document, without the blank and comment lines before that. Empty when the line is beyond it.
std::string declaration_text(std::string_view source, std::span<const Symbol> symbols,
                             std::span<const AgentDef> agents, const Symbol& symbol);

struct Transition {
  log::Level level;
  std::string message;
  std::optional<log::Src> detail;
};

/// What the log is told when the standing problems go from `old` to `now`: how many cleared, and
/// then each that is new. Two are one problem when their lines and messages are equal.
std::vector<Transition> transitions(std::span<const log::Standing> old,
                                    std::span<const log::Standing> now);

}  // namespace vistrel::session::document
