// The strip along the bottom of the window, and the panel above it that the log and the table
// share. Lengths are device pixels.
#pragma once

#include "vistrel-paint/paint.h"
#include "vistrel-paint/painter/chrome.h"

namespace vistrel::window {

using platform::vector::Color;
using platform::vector::Point;
using platform::vector::Rect;
using vistrel_paint::paint::Canvas;
using vistrel_paint::painter::chrome::Chrome;

/// In logical pixels.
inline constexpr double footer_height = 26;
inline constexpr float text_size = 11;

struct Panel {
  Rect rect;
  double pad;
  double line;  ///< The height of one line of text.
};

/// Above the footer, 0.4 of the window high within bounds.
Panel panel(double width, double height, double scale);

/// Moves a screen `lines` further from its start: the whole part of `carry` plus `lines` moves
/// `scroll`, which stays within its range, and the fraction waits in `carry`.
void scroll_by(std::uint64_t& scroll, double& carry, double lines);

/// A pill with its label, from its right edge; answers its box.
Rect chip(Canvas& canvas, std::string_view label, const Color& fill, const Color& ink, double right,
          double top, double bottom);

}  // namespace vistrel::window
