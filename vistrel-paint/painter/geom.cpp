#include "vistrel-paint/painter/geom.h"

#include <algorithm>
#include <array>

namespace vistrel_paint::painter::geom {
namespace {

/// One side of a rectangle.
struct HalfPlane {
  double Point::*coordinate;
  double sign;
  double bound;

  /// Positive outside.
  double distance(Point point) const { return sign * (point.*coordinate - bound); }

  /// Where the way from `from` to `to` meets the side: on it exactly, however far off they lie.
  Point crossing(Point from, Point to) const {
    if (std::abs(distance(to)) < std::abs(distance(from))) std::swap(from, to);
    Point point = from + (to - from) * (distance(from) / (distance(from) - distance(to)));
    point.*coordinate = bound;
    return point;
  }
};

std::array<HalfPlane, 4> sides(const Rect& rect) {
  return {{{&Point::x, 1, rect.x1},
           {&Point::x, -1, rect.x0},
           {&Point::y, 1, rect.y1},
           {&Point::y, -1, rect.y0}}};
}

}  // namespace

void Pen::polygon(const Color& color, std::span<const Point> corners) {
  if (corners.size() < 3) return;
  path_.clear();
  path_.move_to(corners.front());
  for (Point corner : corners.subspan(1)) path_.line_to(corner);
  path_.close();
  canvas_.fill(color, path_);
}

void Pen::point_glyph(value::Marker marker, const Color& color, Point center, double size) {
  auto [x, y] = center;
  double r = size / 2;
  auto bar = [&](Point half) {
    canvas_.stroke_butt(color, Line{center - half, center + half}, size / 4);
  };
  switch (marker) {
    case value::Marker::Circle: return canvas_.fill(color, Circle{center, r});
    case value::Marker::Square: return canvas_.fill(color, Rect{x - r, y - r, x + r, y + r});
    case value::Marker::Diamond:
      return polygon(color, {{x, y - r}, {x + r, y}, {x, y + r}, {x - r, y}});
    case value::Marker::Cross: bar({r, r}); return bar({r, -r});
    case value::Marker::Plus: bar({r, 0}); return bar({0, r});
  }
}

void Pen::cap(value::Cap cap, const Color& color, Point end, Point outward, double width) {
  if (width <= 0) return;
  // Counted in widths, outwards and sideways from the end.
  auto at = [&](double out, double side) {
    return end + outward * (out * width) + Point{-outward.y, outward.x} * (side * width);
  };
  switch (cap) {
    case value::Cap::Flat: return;
    case value::Cap::Round: return canvas_.fill(color, Circle{end, width / 2});
    case value::Cap::Dot: return canvas_.fill(color, Circle{end, 1.5 * width});
    case value::Cap::Arrow: return polygon(color, {at(3, 0), at(0, -1.25), at(0, 1.25)});
    case value::Cap::Square:
      return polygon(color, {at(0, -0.5), at(0.5, -0.5), at(0.5, 0.5), at(0, 0.5)});
    case value::Cap::Bar:
      return polygon(color, {at(-0.5, -1.5), at(0.5, -1.5), at(0.5, 1.5), at(-0.5, 1.5)});
  }
}

std::vector<Point> clip_polygon(const Rect& rect, std::vector<Point> corners) {
  for (const HalfPlane& side : sides(rect)) {
    auto inside = [&](Point point) { return side.distance(point) <= 0; };
    if (std::ranges::all_of(corners, inside)) continue;
    std::vector<Point> kept;
    Point previous = corners.back();
    for (Point corner : corners) {
      if (inside(corner) != inside(previous)) kept.push_back(side.crossing(previous, corner));
      if (inside(corner)) kept.push_back(corner);
      previous = corner;
    }
    corners = std::move(kept);
  }
  return corners;
}

std::optional<Line> clip_line(const Rect& rect, const Line& line) {
  if (!line.from.is_finite() || !line.to.is_finite()) return std::nullopt;
  Line kept = line;
  for (const HalfPlane& side : sides(rect)) {
    bool from_outside = side.distance(kept.from) > 0;
    bool to_outside = side.distance(kept.to) > 0;
    if (from_outside && to_outside) return std::nullopt;
    if (from_outside) kept.from = side.crossing(kept.from, kept.to);
    if (to_outside) kept.to = side.crossing(kept.from, kept.to);
  }
  return kept;
}

}  // namespace vistrel_paint::painter::geom
