// The log screen: the problems that stand, over the newest records of the log.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vistrel/log.h"
#include "vistrel/window/panel.h"

namespace vistrel::window::screen {

struct LogView {
  bool open = false;
  std::uint64_t scroll = 0;  ///< Lines back from the newest.
  double carry = 0;          ///< The part of a line that scrolling has not yet made whole.
};

/// One line as the screen draws it.
struct LogLine {
  std::string stamp;
  std::vector<std::pair<std::string, Color>> runs;
  double indent = 0;
  std::size_t record = 0;  ///< Its place in the log, for the scrollbar.
  bool mono = false;
};

/// "1:15" for 75 seconds.
std::string stamp(std::chrono::nanoseconds at);

/// Greedily at white space, and inside a word that no line holds.
std::vector<std::string> wrap(std::string_view text, double width,
                              const std::function<double(std::string_view)>& measure);

/// At most `budget` lines: a count, an entry for each problem while they fit, and a blank line.
std::vector<LogLine> standing_lines(std::span<const log::Standing> problems, std::size_t budget,
                                    const Chrome& palette, Canvas& canvas, double text_width);

struct Painted {
  Rect area;
  std::uint64_t scroll;  ///< As far back as the log reaches.
};

Painted paint_log(Canvas& canvas, std::uint64_t scroll, const Chrome& palette,
                  std::span<const log::Standing> problems, double width, double height);

}  // namespace vistrel::window::screen
