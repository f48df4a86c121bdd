#include "sorvel/present/trace.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/format.h"

namespace sorvel::trace {
namespace {

enum class Switch : std::uint8_t { Undecided, Off, On };

constinit std::atomic<Switch> tracing = Switch::Undecided;
constinit std::atomic<bool> frame_shown = false;

Switch decide() {
  Switch decided = std::getenv("SORVEL_TRACE") ? Switch::On : Switch::Off;
  tracing.store(decided, std::memory_order_relaxed);
  return decided;
}

/// The first call starts the clock.
Clock::time_point started() {
  static const Clock::time_point moment = Clock::now();
  return moment;
}

double milliseconds(std::chrono::duration<double, std::milli> time) { return time.count(); }

/// One call writes the whole line, so the lines of two threads never mix.
void write_line(std::string_view step, std::string_view label) {
  Clock::time_point origin = started();
  std::string line = base::format("sorvel: trace: {:>8.1f} ms  {}  {}\n",
                                  milliseconds(Clock::now() - origin), step, label);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void start() {
  started();
  decide();
}

bool on() {
  Switch state = tracing.load(std::memory_order_relaxed);
  return (state == Switch::Undecided ? decide() : state) == Switch::On;
}

void at(std::string_view label) {
  if (on()) write_line("     ·   ", label);
}

void mark(std::string_view label, std::chrono::nanoseconds duration) {
  if (on()) write_line(base::format("{:>8.1f} ms", milliseconds(duration)), label);
}

bool opening() { return on() && !frame_shown.load(std::memory_order_relaxed); }

void presented() { frame_shown.store(true, std::memory_order_relaxed); }

}  // namespace sorvel::trace
