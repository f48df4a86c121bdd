// Shapes text with HarfBuzz and breaks it into lines.
#pragma once

#include <hb.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/vector/text.h"

namespace platform::vector {

class Typesetter {
 public:
  /// Fonts are numbered in the order in which they are added.
  void add_font(std::string_view file);

  TextLayout layout(std::string_view text, const TextStyle& style);

 private:
  /// What no line break may split, with the white space after it. Lengths are ems, so that one
  /// shaping serves every size.
  struct Word {
    std::vector<Glyph> glyphs;
    double width = 0;
    double full_width = 0;
  };
  using Paragraph = std::vector<Word>;

  struct Font {
    std::unique_ptr<hb_font_t, decltype(&hb_font_destroy)> shaper;
    double ems_per_unit;
    double ascent;   ///< Ems above the baseline.
    double descent;  ///< Ems below it.
  };

  const Font& font(FontId id) const { return fonts_[static_cast<std::size_t>(id)]; }
  FontId font_for(char32_t character, std::span<const FontId> stack) const;

  /// Valid until the next call.
  const Paragraph& shaped(std::string_view line, std::span<const FontId> stack);
  Paragraph shape(std::string_view line, std::span<const FontId> stack);
  void shape_run(std::span<const hb_codepoint_t> characters, std::size_t first, std::size_t end,
                 FontId id, Paragraph& words);

  std::vector<Font> fonts_;
  std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> buffer_{hb_buffer_create(),
                                                                     hb_buffer_destroy};
  std::unordered_map<std::string, Paragraph> cache_;
  std::size_t cached_bytes_ = 0;
};

}  // namespace platform::vector
