// Trace marks of the window's opening, each timed from the one before.
#pragma once

#include <chrono>
#include <string_view>

#include "sorvel/present/trace.h"

namespace vistrel::window {

/// They write nothing once the first frame is on the screen.
class OpeningSteps {
 public:
  using Clock = std::chrono::steady_clock;

  OpeningSteps() : traced_(sorvel::trace::opening()) {}

  bool traced() const { return traced_; }
  void at(std::string_view label) const {
    if (traced_) sorvel::trace::at(label);
  }
  void mark(std::string_view label) {
    if (!traced_) return;
    Clock::time_point now = Clock::now();
    sorvel::trace::mark(label, now - last_);
    last_ = now;
  }
  /// Since the first step.
  void whole(std::string_view label) const {
    if (traced_) sorvel::trace::mark(label, Clock::now() - begun_);
  }

 private:
  bool traced_;
  Clock::time_point begun_ = Clock::now(), last_ = begun_;
};

}  // namespace vistrel::window
