#include "platform/vector/renderer.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/checked.h"
#include "platform/os/module.h"
#include "platform/vector/module/fill.h"
#include "platform/vector/module/glyph_painter.h"
#include "platform/vector/module/stroke.h"
#include "platform/vector/module/typesetter.h"

namespace platform::vector {
namespace {

template <class T>
std::span<const T> take(std::span<const T>& list, std::size_t count) {
  const std::span<const T> taken = list.first(count);
  list = list.subspan(count);
  return taken;
}

/// Each cell is one ink, and a cell whose colour is not a number paints nothing.
void paint_cells(const Surface& surface, const PixelCells& cells) {
  std::vector<std::optional<Ink>> inks;
  inks.reserve(cells.colors.size());
  for (const Color& color : cells.colors) {
    const bool drawn = !std::isnan(color.red) && !std::isnan(color.green) &&
                       !std::isnan(color.blue) && !std::isnan(color.alpha);
    inks.push_back(drawn ? std::optional(Ink(color)) : std::nullopt);
  }
  const auto last = [](std::int32_t first, std::size_t count, int bound) {
    return std::min<std::int64_t>(first + static_cast<std::int64_t>(count), bound);
  };
  const std::int64_t x_end = last(cells.x0, cells.columns.size(), surface.clip.x1);
  const std::int64_t y_end = last(cells.y0, cells.rows.size(), surface.clip.y1);
  for (std::int64_t y = std::max(cells.y0, surface.clip.y0); y < y_end; ++y) {
    const std::int32_t row = cells.rows[y - cells.y0];
    if (row == PixelCells::none) continue;
    const std::optional<Ink>* row_inks = inks.data() + row * cells.row_length;
    std::uint32_t* pixels = surface.row(static_cast<int>(y));
    for (std::int64_t x = std::max(cells.x0, surface.clip.x0); x < x_end; ++x) {
      const std::int32_t column = cells.columns[x - cells.x0];
      if (column == PixelCells::none) continue;
      if (const std::optional<Ink>& ink = row_inks[column]) ink->paint(pixels[x], 255);
    }
  }
}

/// One pass over a scene.
class Playback {
 public:
  Playback(const Scene& scene, Pixels& pixels, GlyphPainter& glyph_painter)
      : operations_(scene.operations()),
        points_(scene.points()),
        verbs_(scene.verbs()),
        glyphs_(scene.glyphs()),
        cells_(scene.cells()),
        surface_{pixels, {0, 0, static_cast<int>(pixels.width), static_cast<int>(pixels.height)}},
        glyph_painter_(glyph_painter) {}

  Result<> run() {
    for (const Scene::Operation& operation : operations_) play(operation);
    if (const char* reason = filler_.failure()) {
      return base::fail("the picture could not be drawn: {}", reason);
    }
    return {};
  }

 private:
  void play(const Scene::Operation& operation) {
    using enum Scene::Action;
    const Ink ink(operation.color);
    switch (operation.action) {
      case FillRect: return fill_rect(surface_, ink, next_rect());
      case FillCircle: return fill_circle(surface_, ink, {take(points_, 1)[0], operation.size});
      case FillPath: return filler_.fill(operation.color, next_path(operation.count));
      case StrokePath:
        return stroker_.stroke(ink, next_path(operation.count), operation.size, operation.cap);
      case PushClip: return push_clip(next_rect());
      case PopClip: return pop_clip();
      case Glyphs:
        return glyph_painter_.paint(surface_, ink, take(glyphs_, operation.count), operation.size);
      case Cells: return paint_cells(surface_, take(cells_, 1)[0]);
    }
  }

  Rect next_rect() {
    const std::span<const Point> corners = take(points_, 2);
    return {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
  }

  const Polylines& next_path(std::size_t verbs) {
    take(points_, path_.flatten(take(verbs_, verbs), points_));
    return path_;
  }

  void push_clip(const Rect& rect) {
    outer_clips_.push_back(surface_.clip);
    const bool has_area = rect.x0 < rect.x1 && rect.y0 < rect.y1;
    surface_.clip = has_area ? surface_.clip.touched_by(rect) : PixelBox{};
  }

  void pop_clip() {
    if (outer_clips_.empty()) return;
    surface_.clip = outer_clips_.back();
    outer_clips_.pop_back();
  }

  std::span<const Scene::Operation> operations_;
  // What the operations have not yet taken.
  std::span<const Point> points_;
  std::span<const Verb> verbs_;
  std::span<const Glyph> glyphs_;
  std::span<const PixelCells> cells_;

  Surface surface_;
  std::vector<PixelBox> outer_clips_;
  Polylines path_;
  PolygonFiller filler_{surface_};
  Stroker stroker_{surface_};
  GlyphPainter& glyph_painter_;
};

class MemoryRenderer final : public Renderer {
 public:
  Result<FontId> add_font(std::string_view file) override {
    const FontId id = TRY(glyph_painter_.add_font(file));
    typesetter_.add_font(file);
    return id;
  }

  TextLayout layout(std::string_view text, const TextStyle& style) override {
    return typesetter_.layout(text, style);
  }

  Result<Pixels> render(const Scene& scene, const Color& base, std::uint32_t width,
                        std::uint32_t height) override {
    if (width == 0 || height == 0 || width > max_side || height > max_side) {
      return base::fail("a picture must be from 1 to {} pixels on a side; this one is {}×{}",
                        max_side, width, height);
    }
    // A pixel takes four bytes, and a fifth in the stroker's mask.
    const std::size_t count = TRY(base::checked_size("this picture", {width, height}, 5));
    Pixels pixels{width, height, std::vector(count, Ink(base).word())};
    TRY(Playback(scene, pixels, glyph_painter_).run());
    return pixels;
  }

 private:
  Typesetter typesetter_;
  GlyphPainter glyph_painter_;
};

class VectorModule final : public Module {
 public:
  Result<std::unique_ptr<Renderer>> make_renderer() override {
    return std::make_unique<MemoryRenderer>();
  }
};

}  // namespace
}  // namespace platform::vector

PLATFORM_MODULE(platform::vector::Module, platform::vector::VectorModule)
