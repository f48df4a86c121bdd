// An X server of the test's own, with no window manager, and ways to act as its user.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace test {

/// Runs Xvfb, 1280 by 800, and makes it the display of this process and of those that it starts.
class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  /// Waits for a window whose title matches the regular expression, moves it to the screen's top
  /// left corner, gives it the keyboard, and answers its id.
  std::string take_window(const std::string& title) const;

  /// Runs xdotool, as in `{"mousemove", "10", "20", "click", "1"}`, and answers what it prints.
  std::string xdotool(std::vector<std::string> arguments) const;

  /// What a window manager does for a click on the close button.
  void request_close(const std::string& window) const;

  /// The colour on the screen, as 0xRRGGBB.
  std::uint32_t pixel(std::uint32_t x, std::uint32_t y) const;

  /// The colours of the rectangle, row by row, read at one moment.
  std::vector<std::uint32_t> pixels(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                    std::uint32_t height) const;

 private:
  Scratch framebuffer_;
  pid_t server_ = 0;
};

}  // namespace test
