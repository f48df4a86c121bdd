#include "sorvel-cli/readout/input.h"

namespace sorvel_cli::readout::input {

bool Input::enable() {
  // Asked anew each time: a Ctrl-C ends raw mode, and a job can move to the background.
  enabled_ = !ended_ && platform::os::enter_raw_mode(descriptor_);
  return enabled_;
}

void Input::disable() {
  if (enabled_) platform::os::leave_raw_mode();
  enabled_ = false;
}

std::vector<Key> Input::poll() {
  if (!enabled_) return {};
  if (std::optional<std::string> typed = platform::os::read_typed(descriptor_)) {
    return parser_.feed(*typed);
  }
  ended_ = true;
  disable();
  return {};
}

}  // namespace sorvel_cli::readout::input
