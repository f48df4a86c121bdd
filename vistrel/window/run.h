// A document in a desktop window, for as long as the window is open.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "vistrel/session/session.h"

namespace vistrel::window {

/// Someone outside the window who follows the run, such as a readout on the terminal.
class Reporter {
 public:
  virtual ~Reporter() = default;

  /// Asked once, before the document is opened: whether the evaluator is to time every symbol.
  virtual bool profile() = 0;

  /// Reads the session and shows it; answers when it would like to be called again.
  virtual std::optional<session::Instant> refresh(const session::Session& session) = 0;

  /// The run is over, and the process ends without tidying up.
  virtual void finish() = 0;
};

/// Returns only when the run fails before the window's loop begins. Once the loop has run, the
/// process ends in here: with status 0 when the window was closed.
Result<> run_reported(const std::string& path, std::span<const std::string> set_words,
                      std::span<const std::string> plans, std::span<const std::string> strategy,
                      std::unique_ptr<Reporter> reporter);

}  // namespace vistrel::window
