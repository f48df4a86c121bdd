// The problems that stand, as the log is told of them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vistrel/log.h"
#include "vistrel/session/vocabulary.h"

namespace vistrel::session::document {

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
