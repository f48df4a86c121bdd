// Paths with their curves replaced by straight segments.
#pragma once

#include <span>
#include <vector>

#include "platform/vector/geometry.h"

namespace platform::vector {

/// Keeps its storage from one path to the next.
class Polylines {
 public:
  struct Run {
    std::size_t first;
    std::size_t count;
    bool closed;
  };

  /// Replaces the contents by the path of `verbs`, and answers how many of `points` it took.
  std::size_t flatten(std::span<const Verb> verbs, std::span<const Point> points);

  std::span<const Run> runs() const { return runs_; }
  std::span<const Point> points(const Run& run) const { return {&points_[run.first], run.count}; }

 private:
  void start(Point point);
  /// Opens a run if none is open: after a close at its start, and in a new path at `fallback`.
  void resume(Point fallback);
  void add(Point point);
  void add_cubic(std::span<const Point> controls);

  std::vector<Run> runs_;
  std::vector<Point> points_;
};

}  // namespace platform::vector
