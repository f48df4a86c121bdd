#include "platform/vector/module/glyph_painter.h"

#include FT_OUTLINE_H

namespace platform::vector {
namespace {

constexpr std::size_t most_outlines = 4096;

/// FreeType's rasteriser counts pixels in 16 bits, and a glyph may reach a few ems from its origin.
constexpr double largest_size = 8192;
constexpr double glyph_reach = 4;

/// FreeType's y runs upwards from the glyph's origin, which is the corner of pixel (x, y).
struct SpanTarget {
  const Surface& surface;
  const Ink& ink;
  int x;
  int y;
};

void paint_spans(int y, int count, const FT_Span* spans, void* user) {
  const auto& target = *static_cast<const SpanTarget*>(user);
  std::uint32_t* row = target.surface.row(target.y - 1 - y);
  for (const FT_Span& span : std::span(spans, static_cast<std::size_t>(count))) {
    const int first = target.x + span.x;
    for (int x = first; x < first + span.len; ++x) target.ink.paint(row[x], span.coverage);
  }
}

}  // namespace

Result<FontId> GlyphPainter::add_font(std::string_view file) {
  if (!library_) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return base::fail("FreeType did not start");
    library_.reset(library);
  }
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(library_.get(), reinterpret_cast<const FT_Byte*>(file.data()),
                         static_cast<FT_Long>(file.size()), 0, &face) != 0) {
    return base::fail("these {} bytes are not a font", file.size());
  }
  faces_.push_back(face);
  return static_cast<FontId>(faces_.size() - 1);
}

void GlyphPainter::paint(const Surface& surface, const Ink& ink, std::span<const Glyph> glyphs,
                         double size) {
  if (size < 1 || size > largest_size || surface.clip.empty()) return;
  const PixelBox& clip = surface.clip;
  const Rect near = clip.rect().inflated(glyph_reach * size);
  for (const Glyph& glyph : glyphs) {
    if (!near.contains({glyph.x, glyph.y})) continue;
    FT_Outline* outline = outline_of(glyph, std::lround(size * 64));
    if (!outline) continue;

    SpanTarget target{surface, ink, static_cast<int>(std::floor(glyph.x)),
                      static_cast<int>(std::floor(glyph.y + 0.5))};
    FT_Raster_Params params{};
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = paint_spans;
    params.user = &target;

    const FT_Pos shift = std::lround((glyph.x - target.x) * 64);
    FT_Outline_Translate(outline, shift, 0);
    FT_BBox bounds;
    FT_Outline_Get_CBox(outline, &bounds);
    params.clip_box = {.xMin = std::max<FT_Pos>(bounds.xMin >> 6, clip.x0 - target.x),
                       .yMin = std::max<FT_Pos>(bounds.yMin >> 6, target.y - clip.y1),
                       .xMax = std::min<FT_Pos>((bounds.xMax >> 6) + 1, clip.x1 - target.x),
                       .yMax = std::min<FT_Pos>((bounds.yMax >> 6) + 1, target.y - clip.y0)};
    const FT_BBox& box = params.clip_box;
    if (box.xMin < box.xMax && box.yMin < box.yMax) {
      FT_Outline_Render(library_.get(), outline, &params);
    }
    FT_Outline_Translate(outline, -shift, 0);
  }
}

FT_Outline* GlyphPainter::outline_of(const Glyph& glyph, FT_F26Dot6 size) {
  if (outlines_.size() > most_outlines) outlines_.clear();
  auto [entry, is_new] =
      outlines_.try_emplace({glyph.font, glyph.index, size}, nullptr, FT_Done_Glyph);
  Outline& outline = entry->second;
  if (is_new) {
    FT_Face face = faces_[static_cast<std::size_t>(glyph.font)];
    FT_Glyph loaded = nullptr;
    if (FT_Set_Char_Size(face, 0, size, 0, 0) == 0 &&
        FT_Load_Glyph(face, glyph.index, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) == 0 &&
        face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && FT_Get_Glyph(face->glyph, &loaded) == 0) {
      outline.reset(loaded);
    }
  }
  return outline ? &reinterpret_cast<FT_OutlineGlyph>(outline.get())->outline : nullptr;
}

}  // namespace platform::vector
