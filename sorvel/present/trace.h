// Timing lines on standard error, which show where start-up goes. They are written only when
// `SORVEL_TRACE` is in the environment. Any thread may call anything here.
#pragma once

#include <chrono>
#include <string_view>

#include "base/scope.h"

namespace sorvel::trace {

using Clock = std::chrono::steady_clock;

/// Starts the clock, unless it runs already, and reads the environment. `main` calls it first.
void start();

bool on();

/// Marks this moment.
void at(std::string_view label);

/// Marks the end of a step that took `duration`.
void mark(std::string_view label, std::chrono::nanoseconds duration);

/// Runs `step`, marks its end, and gives its result.
template <class Step>
decltype(auto) span(std::string_view label, Step&& step) {
  if (!on()) return step();
  base::ScopeExit report([label, begun = Clock::now()] { mark(label, Clock::now() - begun); });
  return step();
}

/// Whether the window should trace its opening: tracing is on, and no frame has been shown.
bool opening();

/// The window has shown its first frame.
void presented();

}  // namespace sorvel::trace
