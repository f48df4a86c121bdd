#include "vistrel-paint/paint.h"

#include <cmath>
#include <utility>

namespace vistrel_paint::paint {
namespace {

using fonts::Face;
using platform::vector::Cap;
using platform::vector::outline;
using platform::vector::Scene;

/// So that every shape has one.
// NOLINTNEXTLINE(bugprone-return-const-ref-from-parameter): each caller copies it at once
const Path& outline(const Path& path) { return path; }

TextSize size_of(const TextLayout& layout) { return {layout.width, layout.height}; }

}  // namespace

Rgba8 rgba8(const Color& color) {
  auto byte = [](float channel) { return Rgba8{platform::vector::channel_byte(channel)}; };
  return byte(color.red) | byte(color.green) << 8 | byte(color.blue) << 16 |
         byte(color.alpha) << 24;
}

Scene* Canvas::live() {
  Scene** scene = std::get_if<Scene*>(&target_);
  return scene ? *scene : nullptr;
}

void Canvas::record(Op op) { std::get<std::vector<Op>*>(target_)->push_back(std::move(op)); }

template <class Shape>
void Canvas::fill_shape(const Color& color, const Shape& shape) {
  if (Scene* scene = live()) return scene->fill(color, shape);
  Path path = outline(shape);
  if (!path.empty()) record(Op::Fill{rgba8(color), std::move(path)});
}

template <class Shape>
void Canvas::stroke_shape(const Color& color, const Shape& shape, double width, Cap cap) {
  if (Scene* scene = live()) return scene->stroke(color, shape, width, cap);
  Path path = outline(shape);
  if (!path.empty()) record(Op::Stroke{rgba8(color), width, cap == Cap::Butt, std::move(path)});
}

void Canvas::paint(platform::vector::PixelCells cells) {
  if (Scene* scene = live()) scene->paint(std::move(cells));
}

void Canvas::fill(const Color& color, const Rect& shape) { fill_shape(color, shape); }
void Canvas::fill(const Color& color, const RoundedRect& shape) { fill_shape(color, shape); }
void Canvas::fill(const Color& color, const Circle& shape) { fill_shape(color, shape); }
void Canvas::fill(const Color& color, const Path& shape) { fill_shape(color, shape); }

void Canvas::stroke(const Color& color, const Rect& shape, double width) {
  stroke_shape(color, shape, width, Cap::Round);
}
void Canvas::stroke(const Color& color, const RoundedRect& shape, double width) {
  stroke_shape(color, shape, width, Cap::Round);
}
void Canvas::stroke(const Color& color, const Line& shape, double width) {
  stroke_shape(color, shape, width, Cap::Round);
}
void Canvas::stroke(const Color& color, const Path& shape, double width) {
  stroke_shape(color, shape, width, Cap::Round);
}

void Canvas::stroke_butt(const Color& color, const Line& shape, double width) {
  stroke_shape(color, shape, width, Cap::Butt);
}
void Canvas::stroke_butt(const Color& color, const Path& shape, double width) {
  stroke_shape(color, shape, width, Cap::Butt);
}

void Canvas::push_clip(const Rect& rect) {
  if (Scene* scene = live()) return scene->push_clip(rect);
  record(Op::Clip{outline(rect)});
}

void Canvas::pop_clip() {
  if (Scene* scene = live()) return scene->pop_clip();
  record(Op::Unclip{});
}

TextLayout Canvas::laid_out(std::string_view text, Face face, float size,
                            std::optional<double> max_width) {
  return fonts_.layout(text, face, size * scale_, max_width);
}

TextSize Canvas::measure(std::string_view text, float size) {
  return size_of(laid_out(text, Face::Sans, size));
}

TextSize Canvas::measure_mono(std::string_view text, float size) {
  return size_of(laid_out(text, Face::Mono, size));
}

double Canvas::advance(std::string_view text, float size) {
  return laid_out(text, Face::Sans, size).full_width;
}

void Canvas::placed(std::string_view text, Face face, const Color& color, float size, double x,
                    double y, double ax, double ay) {
  if (!live()) {
    return record(Op::Text{face == Face::Mono, size, rgba8(color), x, y, ax, ay, std::nullopt,
                           std::string(text)});
  }
  TextLayout layout = laid_out(text, face, size);
  encode(layout, color, x - ax * layout.width, y - ay * layout.height);
}

double Canvas::text(std::string_view text, const Color& color, float size, double x, double y,
                    double width) {
  width = std::fmax(width, 1);
  if (!live()) {
    record(Op::Text{false, size, rgba8(color), x, y, 0, 0, width, std::string(text)});
    return size * fonts::line_height * scale_;
  }
  TextLayout layout = laid_out(text, Face::Sans, size, width);
  encode(layout, color, x, y);
  return layout.height;
}

void Canvas::encode(const TextLayout& layout, const Color& color, double x, double y) {
  if (Scene* scene = live()) scene->draw_text(color, layout, {x, y});
}

}  // namespace vistrel_paint::paint
