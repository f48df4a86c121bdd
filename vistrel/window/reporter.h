// Someone outside the window who follows the run, such as a readout on the terminal.
#pragma once

#include <optional>

#include "vistrel/session/session.h"

namespace vistrel::window {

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

}  // namespace vistrel::window
