// Text as it is asked for, and as it comes back shaped and broken into lines.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::vector {

/// A font of one `Renderer`.
enum class FontId : std::uint32_t {};

struct TextStyle {
  /// Each character takes the first of these fonts that has it. The first font also places the
  /// baseline and draws the characters that none has. Never empty.
  std::span<const FontId> stack;
  /// Pixels to the em.
  double size = 16;
  /// The distance between two lines, in ems.
  double line_height = 1.35;
  /// Lines are broken to stay within this many pixels: after white space and after a hyphen,
  /// never inside a word. With none, only a line feed starts a new line.
  std::optional<double> max_width = std::nullopt;
};

struct Glyph {
  FontId font;
  std::uint32_t index;  ///< Within the font.
  /// The glyph's origin on its baseline, from the top left corner of the text.
  double x;
  double y;
};

/// Lines that all start at the left edge. An empty text is one empty line.
struct TextLayout {
  /// Of the widest line, without its trailing white space. As a `max_width` it breaks no line.
  double width = 0;
  /// The same with trailing white space.
  double full_width = 0;
  double height = 0;
  /// Pixels to the em.
  double size = 0;
  std::vector<Glyph> glyphs;
};

}  // namespace platform::vector
