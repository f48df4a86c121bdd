#include "platform/vector/scene.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace platform::vector {
namespace {

template <typename T>
void extend(std::vector<T>& list, std::span<const T> more) {
  list.insert(list.end(), more.begin(), more.end());
}

}  // namespace

void Scene::fill(const Color& color, const Rect& rect) { add_rect(Action::FillRect, color, rect); }

void Scene::fill(const Color& color, const RoundedRect& rounded) { fill(color, outline(rounded)); }

void Scene::fill(const Color& color, const Circle& circle) {
  add({.action = Action::FillCircle, .color = color, .size = std::abs(circle.radius)},
      {&circle.center, 1});
}

void Scene::fill(const Color& color, const Path& path) {
  if (path.empty()) return;
  add({.action = Action::FillPath, .color = color}, path.points(), path.verbs());
}

void Scene::stroke(const Color& color, const Rect& rect, double width, Cap cap) {
  stroke(color, outline(rect), width, cap);
}

void Scene::stroke(const Color& color, const RoundedRect& rounded, double width, Cap cap) {
  stroke(color, outline(rounded), width, cap);
}

void Scene::stroke(const Color& color, const Line& line, double width, Cap cap) {
  if (!(width > 0)) return;
  const Point ends[] = {line.from, line.to};
  constexpr Verb steps[] = {Verb::Move, Verb::Line};
  add({.action = Action::StrokePath, .cap = cap, .color = color, .size = width}, ends, steps);
}

void Scene::stroke(const Color& color, const Path& path, double width, Cap cap) {
  if (path.empty() || !(width > 0)) return;
  add({.action = Action::StrokePath, .cap = cap, .color = color, .size = width}, path.points(),
      path.verbs());
}

void Scene::push_clip(const Rect& rect) {
  constexpr double far = std::numeric_limits<double>::max();
  if (!add_rect(Action::PushClip, {}, rect)) add_rect(Action::PushClip, {}, {-far, -far, far, far});
}

void Scene::pop_clip() { operations_.push_back({.action = Action::PopClip}); }

void Scene::draw_text(const Color& color, const TextLayout& text, Point origin) {
  if (text.glyphs.empty() || !origin.is_finite() || !std::isfinite(text.size)) return;
  operations_.push_back({.action = Action::Glyphs,
                         .count = static_cast<std::uint32_t>(text.glyphs.size()),
                         .color = color,
                         .size = text.size});
  for (const Glyph& glyph : text.glyphs) {
    glyphs_.push_back({glyph.font, glyph.index, origin.x + glyph.x, origin.y + glyph.y});
  }
}

void Scene::paint(PixelCells cells) {
  if (cells.columns.empty() || cells.rows.empty()) return;
  operations_.push_back({.action = Action::Cells});
  cells_.push_back(std::move(cells));
}

void Scene::append(const Scene& other) {
  extend(operations_, other.operations());
  extend(points_, other.points());
  extend(verbs_, other.verbs());
  extend(glyphs_, other.glyphs());
  extend(cells_, other.cells());
}

bool Scene::add(Operation operation, std::span<const Point> points, std::span<const Verb> verbs) {
  const auto finite = [](Point point) { return point.is_finite(); };
  if (!std::isfinite(operation.size) || !std::all_of(points.begin(), points.end(), finite)) {
    return false;
  }
  operation.count = static_cast<std::uint32_t>(verbs.size());
  operations_.push_back(operation);
  extend(points_, points);
  extend(verbs_, verbs);
  return true;
}

bool Scene::add_rect(Action action, const Color& color, const Rect& rect) {
  const Rect area = rect.normalized();
  const Point corners[] = {{area.x0, area.y0}, {area.x1, area.y1}};
  return add({.action = action, .color = color}, corners);
}

}  // namespace platform::vector
