#include "vistrel-paint/painter/canvas1d.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "vistrel-paint/painter/channels.h"
#include "vistrel-paint/painter/geom.h"

namespace vistrel_paint::painter::tree {
namespace {

using value::ElemVal;

/// Draws elements along one axis. Across it they count in thicknesses from the middle, upwards on a
/// horizontal band and to the right on a vertical one.
class Band {
 public:
  Band(paint::Canvas& canvas, const Frame& frame, bool vertical, const Rect& rect, const Rect& room)
      : canvas_(canvas),
        room_(room),
        pen_(canvas),
        vertical_(vertical),
        axis_{frame, vertical ? rect.y1 : rect.x0, vertical ? rect.y0 : rect.x1},
        middle_(rect.center()),
        across_(vertical ? Point{1, 0} : Point{0, -1}),
        thickness_(vertical ? rect.width() : rect.height()) {}

  void operator()(const ElemVal::Span& span) {
    if (!std::isfinite(span.lo) || !std::isfinite(span.hi)) return;
    double a = axis_(span.lo), b = axis_(span.hi);
    double first = std::fmax(std::fmin(a, b), std::fmin(axis_.from, axis_.to));
    double last = std::fmin(std::fmax(a, b), std::fmax(axis_.from, axis_.to));
    if (last < first) return;
    Point one = place(first, span.c0), other = place(last, span.c1);
    canvas_.fill(chrome::paint(span.color), Rect{one.x, one.y, other.x, other.y}.normalized());
  }

  void operator()(const ElemVal::Marks& marks) {
    std::span<const double> at = marks.at->samples();
    Numbers ends(marks.across), angles(marks.angle), widths(marks.width);
    Inks inks(marks.color);
    for (std::size_t i = 0; i < at.size(); ++i) {
      double pixel = axis_(at[i]);
      double c0 = ends[2 * i], c1 = ends[2 * i + 1];
      if (!axis_.covers(pixel) || !Point{c0, c1}.is_finite()) continue;
      if (!std::isfinite(angles[i]) || !is_visible(widths[i])) continue;

      Point direction = turned(angles[i]);
      Line mark{place(pixel, 0) + direction * (c0 * thickness_),
                place(pixel, 0) + direction * (c1 * thickness_)};
      double width = widths[i] * canvas_.scale();
      Color ink = inks[i];
      if (mark.from != mark.to) canvas_.stroke_butt(ink, mark, width);
      pen_.cap(marks.caps[0], ink, mark.from, direction * -1, width);
      pen_.cap(marks.caps[1], ink, mark.to, direction, width);
    }
  }

  void operator()(const ElemVal::Labels& labels) {
    std::span<const double> at = labels.at->samples();
    Inks inks(labels.color);
    for (std::size_t i = 0; i < std::min(at.size(), labels.strings->size()); ++i) {
      double pixel = axis_(at[i]);
      if (axis_.covers(pixel)) {
        draw_label(canvas_, labels, i, inks[i], place(pixel, labels.c), room_);
      }
    }
  }

 private:
  Point place(double pixel, double across) const {
    Point on_axis = vertical_ ? Point{middle_.x, pixel} : Point{pixel, middle_.y};
    return on_axis + across_ * (across * thickness_);
  }

  /// The direction across the axis, turned counter-clockwise on the screen.
  Point turned(double degrees) const {
    double angle = degrees * std::numbers::pi / 180;
    return across_ * std::cos(angle) + Point{across_.y, -across_.x} * std::sin(angle);
  }

  paint::Canvas& canvas_;
  Rect room_;
  geom::Pen pen_;
  bool vertical_;
  geom::PlotAxis axis_;
  Point middle_;
  Point across_;
  double thickness_;
};

}  // namespace

void paint_canvas1d(Painter& painter, const SceneNode::Canvas1D& node, const scene::Cell& cell,
                    const Rect& rect) {
  painter.problem_lines(node.problems, rect);
  if (!node.frame) return;
  painter.attach(cell, rect, node.along ? control::Axes::Y : control::Axes::X);
  if (!is_visible(std::abs(node.frame->hi - node.frame->lo))) return;

  Band band(painter.canvas(), *node.frame, node.along, rect, painter.visible());
  for (const scene::SceneElement1D& element : node.elems) std::visit(band, element);
}

}  // namespace vistrel_paint::painter::tree
