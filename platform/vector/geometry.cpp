#include "platform/vector/geometry.h"

#include <algorithm>
#include <numbers>

namespace platform::vector {
namespace {

/// A quarter turn in one cubic is off by 0.00027 of the radius, and n cubics by 1/n⁶ of that.
int arcs_per_quarter(double radius) {
  constexpr double tolerance = 0.1;
  const double needed = std::ceil(std::pow(std::abs(radius) * 2.73e-4 / tolerance, 1.0 / 6));
  return needed > 1 ? static_cast<int>(std::min(needed, 64.0)) : 1;
}

/// Continues `path` clockwise on the screen, from the side of `center` that the unit `from` names.
void add_quarter_turn(Path& path, Point center, double radius, Point from) {
  const Point to{-from.y, from.x};
  const int arcs = arcs_per_quarter(radius);
  const double sweep = std::numbers::pi / 2 / arcs;
  const double handle = 4.0 / 3 * std::tan(sweep / 4) * radius;
  Point start = from;
  for (int arc = 1; arc <= arcs; ++arc) {
    const Point end = arc == arcs ? to : from * std::cos(arc * sweep) + to * std::sin(arc * sweep);
    path.cubic_to(center + start * radius + Point{-start.y, start.x} * handle,
                  center + end * radius - Point{-end.y, end.x} * handle, center + end * radius);
    start = end;
  }
}

constexpr Point right{1, 0}, down{0, 1}, left{-1, 0}, up{0, -1};

}  // namespace

Rect Rect::normalized() const {
  Rect result = *this;
  if (x1 < x0) std::swap(result.x0, result.x1);
  if (y1 < y0) std::swap(result.y0, result.y1);
  return result;
}

Rect Rect::intersection(const Rect& other) const {
  const double x = std::max(x0, other.x0);
  const double y = std::max(y0, other.y0);
  return {x, y, std::max(x, std::min(x1, other.x1)), std::max(y, std::min(y1, other.y1))};
}

void Path::move_to(Point point) {
  verbs_.push_back(Verb::Move);
  points_.push_back(point);
}

void Path::line_to(Point point) {
  verbs_.push_back(Verb::Line);
  points_.push_back(point);
}

void Path::quad_to(Point control, Point end) {
  const Point start = points_.empty() ? Point{} : points_.back();
  cubic_to(start + (control - start) * (2.0 / 3), end + (control - end) * (2.0 / 3), end);
}

void Path::cubic_to(Point first_control, Point second_control, Point end) {
  verbs_.push_back(Verb::Cubic);
  points_.insert(points_.end(), {first_control, second_control, end});
}

void Path::close() { verbs_.push_back(Verb::Close); }

void Path::clear() {
  verbs_.clear();
  points_.clear();
}

Path outline(const Rect& rect) {
  Path path;
  path.move_to({rect.x0, rect.y0});
  path.line_to({rect.x1, rect.y0});
  path.line_to({rect.x1, rect.y1});
  path.line_to({rect.x0, rect.y1});
  path.close();
  return path;
}

Path outline(const RoundedRect& rounded) {
  const Rect rect = rounded.rect.normalized();
  const double radius = std::min(rounded.radius, std::min(rect.width(), rect.height()) / 2);
  if (radius <= 0) return outline(rect);

  const Rect centers = rect.inflated(-radius);
  Path path;
  path.move_to({rect.x0, centers.y0});
  add_quarter_turn(path, {centers.x0, centers.y0}, radius, left);
  path.line_to({centers.x1, rect.y0});
  add_quarter_turn(path, {centers.x1, centers.y0}, radius, up);
  path.line_to({rect.x1, centers.y1});
  add_quarter_turn(path, {centers.x1, centers.y1}, radius, right);
  path.line_to({centers.x0, rect.y1});
  add_quarter_turn(path, {centers.x0, centers.y1}, radius, down);
  path.close();
  return path;
}

Path outline(const Circle& circle) {
  Path path;
  path.move_to(circle.center + right * circle.radius);
  for (const Point side : {right, down, left, up}) {
    add_quarter_turn(path, circle.center, circle.radius, side);
  }
  path.close();
  return path;
}

Path outline(const Line& line) {
  Path path;
  path.move_to(line.from);
  path.line_to(line.to);
  return path;
}

}  // namespace platform::vector
