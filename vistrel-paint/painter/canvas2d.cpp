#include "vistrel-paint/painter/canvas2d.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/match.h"
#include "vistrel-paint/layout.h"
#include "vistrel-paint/painter/cell_pixels.h"
#include "vistrel-paint/painter/channels.h"
#include "vistrel-paint/painter/geom.h"

namespace vistrel_paint::painter::tree {
namespace {

using value::ElemVal;

/// The part of `rect` that the frames fill.
Rect plot_rect(const SceneNode::Canvas2D& node, scene::Place place, const Rect& rect) {
  double span_x = node.x_frame->hi - node.x_frame->lo;
  double span_y = node.y_frame->hi - node.y_frame->lo;
  if (node.aspect == scene::Aspect::Free || !(span_x > 0 && span_y > 0)) return rect;
  double unit = std::fmin(rect.width() / span_x, rect.height() / span_y);
  double width = span_x * unit, height = span_y * unit;
  double x = rect.x0 + (rect.width() - width) * layout::fraction_before(place.justify);
  double y = rect.y0 + (rect.height() - height) * layout::fraction_before(place.align);
  return {x, y, x + width, y + height};
}

/// Draws elements through two frames. Whatever is not finite is left out, and the rest is drawn.
class Plot2D {
 public:
  Plot2D(paint::Canvas& canvas, const Frame& x, const Frame& y, const Rect& rect, const Rect& room)
      : canvas_(canvas),
        pen_(canvas),
        rect_(rect),
        room_(room),
        x_{x, rect.x0, rect.x1},
        y_{y, rect.y1, rect.y0} {}

  /// One colour and width make one path, whose joins are covered once. Otherwise each segment is a
  /// stroke of its own.
  void draw(const ElemVal::Line& line) {
    std::span<const double> ys = line.y->samples();
    std::span<const double> xs = line.x ? (*line.x)->samples() : std::span<const double>();
    auto vertex = [&](std::size_t k) {
      std::size_t i = line.step ? (k + 1) / 2 : k;
      return pixel(line.x ? xs[i] : static_cast<double>(i), ys[line.step ? k / 2 : k]);
    };
    Inks inks(line.color);
    Numbers widths(line.width);
    Path path;
    auto stroke = [&](std::size_t item) {
      if (!path.empty() && is_visible(widths[item])) {
        canvas_.stroke(inks[item], path, widths[item] * canvas_.scale());
      }
      path.clear();
    };

    bool uniform = inks.is_uniform() && widths.is_uniform();
    bool pen_down = false;
    for (std::size_t k = 1; k < ys.size() * (line.step ? 2 : 1); ++k) {
      std::optional<Line> piece = geom::clip_line(rect_, {vertex(k - 1), vertex(k)});
      if (piece) {
        if (!pen_down || path.points().back() != piece->from) path.move_to(piece->from);
        path.line_to(piece->to);
      }
      pen_down = piece && uniform;
      if (!uniform) stroke(line.step ? (k - 1) / 2 : k - 1);
    }
    stroke(0);
  }

  /// One colour makes one polygon of each unbroken run, so that no seams show.
  void draw(const ElemVal::Area& area) {
    std::span<const double> xs = area.x->samples();
    std::span<const double> lows = area.y0->samples(), highs = area.y1->samples();
    Inks inks(area.color);
    std::vector<Point> upper, lower;
    auto close_run = [&](std::size_t item) {
      upper.insert(upper.end(), lower.rbegin(), lower.rend());
      pen_.polygon(inks[item], geom::clip_polygon(rect_, std::exchange(upper, {})));
      lower.clear();
    };

    std::size_t reach = area.step ? 0 : 1;
    for (std::size_t i = 0; i + reach < lows.size(); ++i) {
      Point corners[] = {pixel(xs[i], highs[i]), pixel(xs[i + 1], highs[i + reach]),
                         pixel(xs[i], lows[i]), pixel(xs[i + 1], lows[i + reach])};
      bool drawable = std::ranges::all_of(corners, &Point::is_finite);
      if (drawable) {
        extend(upper, corners[0], corners[1]);
        extend(lower, corners[2], corners[3]);
      }
      if (!drawable || !inks.is_uniform()) close_run(i);
    }
    close_run(0);
  }

  void draw(const ElemVal::Points& points) {
    std::span<const double> xs = points.x->samples(), ys = points.y->samples();
    Numbers sizes(points.size);
    Inks inks(points.color);
    for (std::size_t i = 0; i < xs.size(); ++i) {
      double size = sizes[i] * canvas_.scale();
      Point at = pixel(xs[i], ys[i]);
      if (is_visible(size) && shows(at)) pen_.point_glyph(points.marker, inks[i], at, size);
    }
  }

  void draw(const ElemVal::Segments& segments) {
    std::span<const double> x0 = segments.x0->samples(), y0 = segments.y0->samples();
    std::span<const double> x1 = segments.x1->samples(), y1 = segments.y1->samples();
    Numbers widths(segments.width);
    Inks inks(segments.color);
    for (std::size_t i = 0; i < x0.size(); ++i) {
      if (!is_visible(widths[i])) continue;
      if (auto piece = geom::clip_line(rect_, {pixel(x0[i], y0[i]), pixel(x1[i], y1[i])})) {
        canvas_.stroke(inks[i], *piece, widths[i] * canvas_.scale());
      }
    }
  }

  void draw(const ElemVal::Labels2D& labels) {
    std::span<const double> xs = labels.x->samples(), ys = labels.y->samples();
    Inks inks(labels.color);
    for (std::size_t i = 0; i < std::min({xs.size(), ys.size(), labels.strings->size()}); ++i) {
      Point at = pixel(xs[i], ys[i]);
      if (shows(at)) draw_label(canvas_, labels, i, inks[i], at, room_);
    }
  }

  /// The same mapping for the mesh pass, with every vertex at `depth`. Nothing when a float cannot
  /// hold it.
  std::optional<mesh::Matrix> matrix(Viewport viewport, double depth) const {
    auto slope = [](const geom::PlotAxis& axis) {
      double span = axis.frame.hi - axis.frame.lo;
      return span == 0 ? 0 : (axis.to - axis.from) / span;
    };
    double per_x = 2.0 / viewport.width, per_y = -2.0 / viewport.height;
    mesh::Matrix mvp{};
    mvp[0] = static_cast<float>(per_x * slope(x_));
    mvp[5] = static_cast<float>(per_y * slope(y_));
    mvp[12] = static_cast<float>(per_x * x_(0) - 1);
    mvp[13] = static_cast<float>(per_y * y_(0) + 1);
    mvp[14] = static_cast<float>(depth);
    mvp[15] = 1;
    if (!std::ranges::all_of(mvp, [](float entry) { return std::isfinite(entry); })) return {};
    return mvp;
  }

 private:
  /// Not finite when either value is not.
  Point pixel(double x, double y) const {
    return Point{x, y}.is_finite() ? Point{x_(x), y_(y)} : Point{NAN, NAN};
  }

  bool shows(Point at) const { return x_.covers(at.x) && y_.covers(at.y); }

  static void extend(std::vector<Point>& edge, Point from, Point to) {
    if (edge.empty() || edge.back() != from) edge.push_back(from);
    edge.push_back(to);
  }

  paint::Canvas& canvas_;
  geom::Pen pen_;
  Rect rect_;
  Rect room_;  ///< What is left to paint labels in.
  geom::PlotAxis x_, y_;
};

}  // namespace

void paint_canvas2d(Painter& painter, const SceneNode::Canvas2D& node, const scene::Cell& cell,
                    const Rect& rect) {
  painter.problem_lines(node.problems, rect);
  if (!node.x_frame || !node.y_frame) return;
  Rect area = plot_rect(node, cell.place, rect);
  painter.attach(cell, area);

  Plot2D plot(painter.canvas(), *node.x_frame, *node.y_frame, area, painter.visible());
  std::vector<const scene::SceneMesh*> meshes;
  for (const scene::SceneElement2D& element : node.elems) {
    base::match(
        element,  //
        [&](const scene::SceneMesh& mesh) { meshes.push_back(&mesh); },
        [&](const auto& flat) { plot.draw(flat); });
  }

  // Each mesh lies in front of those before it. Cells are painted as pixels while no mesh lies
  // behind them, since the pass draws its meshes over everything flat.
  mesh::MeshGroup group;
  bool behind_all = painter.paints_cells() && !painter.has_jobs();
  for (std::size_t k = 0; k < meshes.size(); ++k) {
    double depth = static_cast<double>(meshes.size() - k) / static_cast<double>(meshes.size() + 1);
    std::optional<mesh::Matrix> mvp = plot.matrix(painter.viewport(), depth);
    if (!mvp) continue;
    if (behind_all) {
      if (auto cells = cell_pixels(*meshes[k], *mvp, painter.scissor(area), painter.viewport())) {
        painter.canvas().paint(std::move(*cells));
        continue;
      }
    }
    behind_all = false;
    group.hold(painter.mesh_draw(*meshes[k], *mvp, area), meshes[k]->arity);
  }
  if (!group.empty()) painter.add_jobs(std::move(group));
}

}  // namespace vistrel_paint::painter::tree
