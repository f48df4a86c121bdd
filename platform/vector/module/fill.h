// Filled shapes. Those that plots draw by the hundred thousand are painted here, since Cairo
// spends microseconds on setting up each fill; all others go to Cairo.
#pragma once

#include <cairo.h>

#include <memory>
#include <vector>

#include "platform/vector/module/polylines.h"
#include "platform/vector/module/surface.h"

namespace platform::vector {

void fill_rect(const Surface& surface, const Ink& ink, const Rect& rect);

void fill_circle(const Surface& surface, const Ink& ink, const Circle& circle);

class PolygonFiller {
 public:
  /// `surface` must outlive the filler.
  explicit PolygonFiller(const Surface& surface) : surface_(surface) {}

  void fill(const Color& color, const Polylines& polygons);

  /// Cairo's reason for having given up, if it has.
  const char* failure() const;

 private:
  /// Answers false, having drawn nothing, when the polygon is too large.
  bool fill_small_quadrilateral(const Ink& ink, std::span<const Point> corners);
  void fill_with_cairo(const Color& color, const Polylines& polygons);
  /// Leaves in `cut_` the part of `polygon` within the clip, which Cairo's 24.8 fixed point holds.
  void cut_to_clip(std::span<const Point> polygon);

  const Surface& surface_;
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cairo_{nullptr, cairo_destroy};
  std::vector<float> cells_;
  std::vector<Point> cut_;
  std::vector<Point> uncut_;
};

}  // namespace platform::vector
