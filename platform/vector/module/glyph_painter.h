// Draws glyphs with FreeType: hinted vertically, on a whole-pixel baseline, and at their exact
// horizontal place, which keeps small text both crisp and evenly spaced.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "platform/vector/module/surface.h"

namespace platform::vector {

class GlyphPainter {
 public:
  /// Fonts are numbered in the order in which they are added.
  Result<FontId> add_font(std::string_view file);

  void paint(const Surface& surface, const Ink& ink, std::span<const Glyph> glyphs, double size);

 private:
  using Outline = std::unique_ptr<FT_GlyphRec, decltype(&FT_Done_Glyph)>;

  /// Null for a glyph that has none. Valid until the next call.
  FT_Outline* outline_of(const Glyph& glyph, FT_F26Dot6 size);

  /// Owns the faces.
  std::unique_ptr<FT_LibraryRec_, decltype(&FT_Done_FreeType)> library_{nullptr, FT_Done_FreeType};
  std::vector<FT_Face> faces_;
  std::map<std::tuple<FontId, std::uint32_t, FT_F26Dot6>, Outline> outlines_;
};

}  // namespace platform::vector
