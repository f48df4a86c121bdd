// Frames on a terminal's normal screen, each drawn over the one before.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sorvel-cli/readout/vocabulary.h"

namespace sorvel_cli::readout {

class Screen {
 public:
  /// Writes all the bytes at once, or fails.
  using Sink = std::function<Result<>(std::string_view)>;

  explicit Screen(Sink out) : out_(std::move(out)) {}
  ~Screen() { show_cursor(); }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  /// Otherwise each frame is plain lines, below the last.
  bool in_place = true;

  /// One write, which skips the lines that are already there. No line may wrap or hold a line feed.
  /// An empty frame erases the last.
  Result<> draw(Lines frame);

  /// The lines of the frame that is shown.
  std::size_t height() const { return shown_.size(); }

  /// The terminal no longer shows the last frame where it was drawn, such as after the shell wrote
  /// on it: the next frame is drawn whole, below the cursor.
  void forget() { shown_.clear(); }

  /// Undoes what a frame that was written in part left behind.
  void show_cursor();

 private:
  Sink out_;
  Lines shown_;
  bool hidden_ = false;
};

/// The lines that fit inside a frame `height` tall; the last then counts those left out.
Lines fit(Lines lines, std::size_t height);

/// Styled text, cut or filled to exactly `width` columns, with no style left open.
std::string clip(std::string_view text, std::size_t width);

}  // namespace sorvel_cli::readout
