// The keyboard, for as long as a readout scrolls.
#pragma once

#include <vector>

#include "platform/os/terminal.h"

namespace sorvel_cli::readout::input {

using platform::os::Key;

/// It holds the terminal in raw mode while it is on.
class Input {
 public:
  explicit Input(int descriptor) : descriptor_(descriptor) {}
  ~Input() { disable(); }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  /// Says whether it is on. It cannot be without a terminal, or once the input has ended.
  bool enable();
  void disable();
  bool enabled() const { return enabled_; }

  /// The keys typed since the last call. It never waits.
  std::vector<Key> poll();

 private:
  int descriptor_;
  platform::os::KeyParser parser_;
  bool enabled_ = false;
  bool ended_ = false;
};

}  // namespace sorvel_cli::readout::input
