// The plane geometry that the canvases share, in device pixels.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "sorvel/value/element.h"
#include "vistrel-paint/paint.h"

namespace vistrel_paint::painter::geom {

/// Maps a frame onto a stretch of pixels. Its ends meet exactly, or rounding could push the last
/// tick off the axis.
struct PlotAxis {
  Frame frame;
  double from = 0;
  double to = 0;

  double operator()(double value) const {
    if (frame.hi == frame.lo) return from;
    if (value == frame.hi) return to;
    return from + (value - frame.lo) / (frame.hi - frame.lo) * (to - from);
  }

  /// Whether a pixel lies on the stretch, its ends included.
  bool covers(double pixel) const {
    return from <= to ? from <= pixel && pixel <= to : to <= pixel && pixel <= from;
  }
};

/// Draws polygons and markers through one path, so that a million of them allocate nothing.
class Pen {
 public:
  explicit Pen(paint::Canvas& canvas) : canvas_(canvas) {}

  /// Fewer than three corners draw nothing.
  void polygon(const Color& color, std::span<const Point> corners);
  void polygon(const Color& color, std::initializer_list<Point> corners) {
    polygon(color, std::span(corners.begin(), corners.size()));
  }

  /// `size` is the marker's whole extent.
  void point_glyph(value::Marker marker, const Color& color, Point center, double size);

  /// The end of a stroke of that `width`, which runs out at `end` in the unit direction `outward`.
  void cap(value::Cap cap, const Color& color, Point end, Point outward, double width);

 private:
  paint::Canvas& canvas_;
  Path path_;
};

/// The part of a polygon inside `rect`, edges included. Corners may repeat.
std::vector<Point> clip_polygon(const Rect& rect, std::vector<Point> corners);

/// The part of a line inside `rect`; nothing when an end is not finite. An end that lies inside is
/// kept exactly, so that the pieces of a polyline still meet.
std::optional<Line> clip_line(const Rect& rect, const Line& line);

}  // namespace vistrel_paint::painter::geom
