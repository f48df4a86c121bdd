#include "platform/vector/module/polylines.h"

#include <algorithm>

namespace platform::vector {

std::size_t Polylines::flatten(std::span<const Verb> verbs, std::span<const Point> points) {
  runs_.clear();
  points_.clear();
  std::size_t taken = 0;
  for (const Verb verb : verbs) {
    const std::span<const Point> own = points.subspan(taken, point_count(verb));
    taken += own.size();
    switch (verb) {
      case Verb::Move: start(own[0]); break;
      case Verb::Line:
        resume(own[0]);
        add(own[0]);
        break;
      case Verb::Cubic:
        resume(own[0]);
        add_cubic(own);
        break;
      case Verb::Close:
        if (!runs_.empty()) runs_.back().closed = true;
        break;
    }
  }
  return taken;
}

void Polylines::start(Point point) {
  runs_.push_back({.first = points_.size(), .count = 0, .closed = false});
  add(point);
}

void Polylines::resume(Point fallback) {
  if (runs_.empty()) {
    start(fallback);
  } else if (runs_.back().closed) {
    start(points_[runs_.back().first]);
  }
}

void Polylines::add(Point point) {
  // Farther out, the difference of two points could overflow.
  constexpr double far = 1e300;
  points_.push_back({std::clamp(point.x, -far, far), std::clamp(point.y, -far, far)});
  ++runs_.back().count;
}

void Polylines::add_cubic(std::span<const Point> controls) {
  constexpr double tolerance = 0.03;
  constexpr int most_segments = 1024;
  const Point a = points_.back(), b = controls[0], c = controls[1], d = controls[2];

  // n equal steps of the parameter stray by at most 3/4 of the greater second difference over n².
  const double bend = std::max((a - b * 2 + c).length(), (b - c * 2 + d).length());
  const double needed = std::ceil(std::sqrt(0.75 * bend / tolerance));
  const int segments = needed < most_segments ? static_cast<int>(needed) : most_segments;
  for (int step = 1; step < segments; ++step) {
    const double t = 1.0 * step / segments;
    const double s = 1 - t;
    add(a * (s * s * s) + b * (3 * s * s * t) + c * (3 * s * t * t) + d * (t * t * t));
  }
  add(d);
}

}  // namespace platform::vector
