// The palette of everything that a document leaves uncoloured, in its figure and around it.
#pragma once

#include <optional>

#include "sorvel/value/cmap.h"
#include "vistrel-paint/vocabulary.h"

namespace vistrel_paint::painter::chrome {

/// All opaque. The first six come from the theme's members of those names, and the rest are mixed.
struct Chrome {
  Color bg;
  Color fg;
  Color dim;  ///< Muted text.
  Color err;
  Color accent;
  Color rule;  ///< Hairlines.

  Color panel;  ///< This and the next three go from `bg` ever further towards `fg`.
  Color band;
  Color edge;
  Color chip;
  Color err_band;  ///< This and the next go from `bg` towards `err`.
  Color err_chip;
  Color warn;  ///< Between `err` and `fg`.

  /// `ground`, the colour that `main` states, wins over the theme's. A dark palette gives whatever
  /// neither does.
  static Chrome derive(const std::optional<sorvel::cmap::Rgb>& ground,
                       const std::optional<Value>& theme);

  bool operator==(const Chrome&) const = default;
};

/// A colour of the language as it is drawn, with each channel rounded to a byte.
Color paint(const Rgba& color);

}  // namespace vistrel_paint::painter::chrome
