#include "platform/vector/module/typesetter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/utf8.h"

namespace platform::vector {
namespace {

/// The cache starts afresh when its texts pass this many bytes.
constexpr std::size_t cache_limit = 256 * 1024;

/// A width that has been through `float` or a few sums still holds the text that it measured.
constexpr double width_slack = 0.01;

/// White space that allows a break after it, which the no-break spaces do not.
bool is_space(char32_t c) {
  return c == ' ' || (c >= 0x2000 && c <= 0x200b && c != 0x2007) || c == 0x205f || c == 0x3000;
}

bool is_hyphen(char32_t c) { return c == '-' || c == 0x2010; }

/// The sign of a number and the dashes of an option are no hyphens: `-x`, `1e-5`, `--watch`.
bool may_break_before(std::span<const hb_codepoint_t> text, std::size_t at) {
  if (at == 0 || is_space(text[at])) return false;
  if (is_space(text[at - 1])) return true;
  if (at < 2 || !is_hyphen(text[at - 1])) return false;
  const bool digit = base::utf8::is_ascii_digit(text[at]);
  return !digit && !is_hyphen(text[at]) && !is_space(text[at - 2]) && !is_hyphen(text[at - 2]);
}

}  // namespace

void Typesetter::add_font(std::string_view file) {
  hb_blob_t* blob =
      hb_blob_create(reinterpret_cast<const char*>(file.data()), static_cast<unsigned>(file.size()),
                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* shaper = hb_font_create(face);
  const double ems_per_unit = 1.0 / hb_face_get_upem(face);
  hb_face_destroy(face);
  hb_blob_destroy(blob);

  hb_font_extents_t extents{};
  hb_font_get_h_extents(shaper, &extents);
  fonts_.push_back({.shaper = {shaper, hb_font_destroy},
                    .ems_per_unit = ems_per_unit,
                    .ascent = extents.ascender * ems_per_unit,
                    .descent = -extents.descender * ems_per_unit});
}

TextLayout Typesetter::layout(std::string_view text, const TextStyle& style) {
  const double size = style.size;
  const double limit = style.max_width.value_or(std::numeric_limits<double>::infinity());
  const double line_height = style.line_height * size;
  const Font& primary = font(style.stack.front());
  const double baseline = (line_height + (primary.ascent - primary.descent) * size) / 2;

  TextLayout layout{.size = size, .glyphs = {}};
  layout.glyphs.reserve(text.size());
  std::size_t lines = 0;
  for (std::size_t start = 0; start <= text.size(); ++lines) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = end + 1;

    double pen = 0;
    for (const Word& word : shaped(line, style.stack)) {
      if (pen > 0 && pen + word.width * size > limit + width_slack) {
        pen = 0;
        ++lines;
      }
      const double y = static_cast<double>(lines) * line_height + baseline;
      for (const Glyph& glyph : word.glyphs) {
        layout.glyphs.push_back(
            {glyph.font, glyph.index, pen + glyph.x * size, y + glyph.y * size});
      }
      layout.width = std::max(layout.width, pen + word.width * size);
      pen += word.full_width * size;
      layout.full_width = std::max(layout.full_width, pen);
    }
  }
  layout.height = static_cast<double>(lines) * line_height;
  return layout;
}

FontId Typesetter::font_for(char32_t character, std::span<const FontId> stack) const {
  for (const FontId id : stack) {
    hb_codepoint_t glyph = 0;
    if (hb_font_get_nominal_glyph(font(id).shaper.get(), character, &glyph)) return id;
  }
  return stack.front();
}

const Typesetter::Paragraph& Typesetter::shaped(std::string_view line,
                                                std::span<const FontId> stack) {
  std::string key(line);
  key += '\n';
  key.append(reinterpret_cast<const char*>(stack.data()), stack.size_bytes());
  if (const auto found = cache_.find(key); found != cache_.end()) return found->second;

  if (cached_bytes_ > cache_limit) {
    cache_.clear();
    cached_bytes_ = 0;
  }
  cached_bytes_ += key.size();
  return cache_[std::move(key)] = shape(line, stack);
}

Typesetter::Paragraph Typesetter::shape(std::string_view line, std::span<const FontId> stack) {
  std::vector<hb_codepoint_t> characters;
  for (const char32_t c : base::utf8::Chars(line)) characters.push_back(c == '\t' ? ' ' : c);
  Paragraph words(1);
  for (std::size_t first = 0, end = 0; first < characters.size(); first = end) {
    const FontId id = font_for(characters[first], stack);
    while (end < characters.size() && font_for(characters[end], stack) == id) ++end;
    shape_run(characters, first, end, id, words);
  }
  return words;
}

void Typesetter::shape_run(std::span<const hb_codepoint_t> characters, std::size_t first,
                           std::size_t end, FontId id, Paragraph& words) {
  hb_buffer_t* buffer = buffer_.get();
  hb_buffer_clear_contents(buffer);
  hb_buffer_add_codepoints(buffer, characters.data(), static_cast<int>(characters.size()),
                           static_cast<unsigned>(first), static_cast<int>(end - first));
  hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
  // Left to itself, HarfBuzz would take the language from the locale.
  hb_buffer_set_language(buffer, hb_language_from_string("und", -1));
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font(id).shaper.get(), buffer, nullptr, 0);

  unsigned count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, nullptr);
  const double scale = font(id).ems_per_unit;
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t at = infos[i].cluster;
    const bool starts_cluster = i == 0 || infos[i - 1].cluster != at;
    if (starts_cluster && may_break_before(characters, at)) words.emplace_back();

    Word& word = words.back();
    const double pen = word.full_width;
    word.full_width += positions[i].x_advance * scale;
    if (starts_cluster && is_space(characters[at])) continue;
    word.width = word.full_width;
    word.glyphs.push_back({id, infos[i].codepoint, pen + positions[i].x_offset * scale,
                           -positions[i].y_offset * scale});
  }
}

}  // namespace platform::vector
