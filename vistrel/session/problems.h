// The problems that stand: the document's faults, those of seeding and of the evaluator, the
// symbols whose results failed, and the troubles of the updates; and what the log is told as they
// come and go.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vistrel/log.h"
#include "vistrel/session/context.h"
#include "vistrel/session/updates.h"

namespace vistrel::session {

struct Transition {
  log::Level level;
  std::string message;
  std::optional<log::Src> detail;
};

/// What the log is told when the standing problems go from `old` to `now`: how many cleared, and
/// then each that is new. Two are one problem when their lines and messages are equal.
std::vector<Transition> transitions(std::span<const log::Standing> old,
                                    std::span<const log::Standing> now);

class Problems {
 public:
  /// Takes the symbols' results as the evaluator holds them now.
  void refresh(Context& context);

  /// A load forgets the results of the last.
  void forget_results() { results_.clear(); }

  /// The errors that stand now, and with `warnings` those too: the display's `channel_warnings`
  /// among them.
  std::vector<log::Standing> standing(const Context& context,
                                      std::span<const std::string> channel_warnings,
                                      std::span<const RunningUpdate> running, bool warnings) const;

  /// Tells the log what has cleared and what is new since it was last told, and after a reload
  /// once how many problems still stand.
  void record_transitions(Context& context, std::span<const std::string> channel_warnings,
                          std::span<const RunningUpdate> running);

 private:
  std::map<std::string, EvalResult, std::less<>> results_;  ///< By symbol.
  std::vector<log::Standing> standing_;                     ///< As the log was last told.
  std::uint64_t stood_told_ = 0;  ///< The load after which the log was told what still stands.
};

}  // namespace vistrel::session
