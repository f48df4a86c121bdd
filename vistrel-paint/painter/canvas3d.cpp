#include "vistrel-paint/painter/canvas3d.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/checked.h"
#include "vistrel-paint/painter/channels.h"

namespace vistrel_paint::painter::tree {
namespace {

using sorvel::nav::Camera;
using sorvel::nav::Vec3;

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

template <std::size_t n>
bool all_finite(const std::array<double, n>& numbers) {
  return std::ranges::all_of(numbers, [](double x) { return std::isfinite(x); });
}

template <std::size_t n>
std::array<float, n> narrowed(const std::array<double, n>& numbers) {
  std::array<float, n> floats;
  std::ranges::transform(numbers, floats.begin(), [](double x) { return static_cast<float>(x); });
  return floats;
}

/// Positions, read from their planes so that no interleaved copy is left behind. Those of a plane
/// mesh lie at z = 0.
Vec3 position(const value::Planes& planes, std::size_t site) {
  Vec3 at{};
  for (std::size_t axis = 0; axis < std::min<std::size_t>(planes.size(), 3); ++axis) {
    at[axis] = planes[axis].real(site);
  }
  return at;
}

const ArrayData& positions_of(const scene::SceneElement3D& element) {
  const auto* cloud = std::get_if<scene::SceneCloud>(&element);
  return cloud ? *cloud->at : *std::get<scene::SceneMesh>(element).verts;
}

double span_of(const Frame& range) { return range.hi - range.lo; }
double middle_of(const Frame& range) { return (range.lo + range.hi) / 2; }

/// How far the finite data reach along `direction`, with a margin. It is never a single value.
Frame extent(std::span<const scene::SceneElement3D> elements, const Vec3& direction) {
  Frame range{INFINITY, -INFINITY};
  for (const scene::SceneElement3D& element : elements) {
    const ArrayData& points = positions_of(element);
    const value::Planes& planes = points.planes();
    for (std::size_t site = 0, count = points.count(); site < count; ++site) {
      double along = dot(direction, position(planes, site));
      if (std::isfinite(along)) range = {std::min(range.lo, along), std::max(range.hi, along)};
    }
  }
  if (range.lo > range.hi) range = {-1, 1};
  if (range.lo == range.hi) range = {range.lo - 1, range.hi + 1};
  double margin = 0.05 * span_of(range);
  return {range.lo - margin, range.hi + margin};
}

/// How a canvas sees the world, in the coordinates of `basis`: right, up, and towards the viewer.
struct View {
  Camera::Basis basis;
  Vec3 center{};    ///< What lands in the middle of the canvas.
  double unit = 1;  ///< Pixels to a unit of the world, at the depth of `center`.
  Frame depth{};    ///< Of the data.

  /// Enough for an edge to win over the face that it lies on.
  double lift() const { return 0.001 * span_of(depth); }
};

View view_of(const SceneNode::Canvas3D& node, const Rect& rect) {
  View view{node.camera.value_or(Camera{.pose = Camera::turntable()}).basis()};
  const auto& [right, up, back] = view.basis;
  view.depth = extent(node.elems, back);
  if (node.camera) {
    const Vec3& focus = node.camera->focus;
    view.center = {dot(right, focus), dot(up, focus), dot(back, focus)};
    view.unit = rect.height() / node.camera->distance;
  } else {
    Frame x = extent(node.elems, right), y = extent(node.elems, up);
    view.center = {middle_of(x), middle_of(y), middle_of(view.depth)};
    view.unit = std::fmin(rect.width() / span_of(x), rect.height() / span_of(y));
  }
  return view;
}

/// An affine function of a world point: one row of the matrix.
struct Affine {
  std::array<double, 4> terms;

  /// The coordinate along `axis`, counted from `origin`.
  static Affine along(const Vec3& axis, double origin) {
    return {{axis[0], axis[1], axis[2], -origin}};
  }
  static Affine constant(double value) { return {{0, 0, 0, value}}; }

  friend Affine operator*(Affine row, double factor) {
    for (double& term : row.terms) term *= factor;
    return row;
  }
  friend Affine operator+(Affine row, const Affine& other) {
    for (std::size_t i = 0; i < 4; ++i) row.terms[i] += other.terms[i];
    return row;
  }
};

/// With a field of view, the plane through the centre looks just as it does without.
mesh::Matrix projection(const View& view, std::optional<double> fov, const Rect& rect,
                        Viewport viewport) {
  const auto& [right, up, back] = view.basis;
  Affine w = Affine::constant(1);
  Affine z = Affine::along(back, view.depth.hi) * (-1 / span_of(view.depth));
  if (fov) {
    double distance = rect.height() / view.unit / (2 * std::tan(*fov / 2));
    double eye = view.center[2] + distance;
    double near = std::fmax(eye - view.depth.hi, view.lift());
    double far = std::fmax(eye - view.depth.lo, near + view.lift());
    w = Affine::along(back, eye) * (-1 / distance);
    z = Affine::along(back, eye - near) * (-far / ((far - near) * distance));
  }
  double per_x = 2.0 / viewport.width, per_y = 2.0 / viewport.height;
  Affine x = Affine::along(right, view.center[0]) * (view.unit * per_x) +
             w * (rect.center().x * per_x - 1);
  Affine y =
      Affine::along(up, view.center[1]) * (view.unit * per_y) + w * (1 - rect.center().y * per_y);

  const Affine rows[] = {x, y, z, w};
  mesh::Matrix mvp;
  for (std::size_t i = 0; i < mvp.size(); ++i)
    mvp[i] = static_cast<float>(rows[i % 4].terms[i / 4]);
  return mvp;
}

/// A ribbon for each edge, and then for each vertex a disc as wide as its widest edge, which rounds
/// the joins and the ends.
void append_strokes(std::vector<mesh::StrokeRec>& strokes, const scene::SceneMesh& edges,
                    double scale) {
  using Kind = mesh::StrokeRec::Kind;
  const value::Plane& indexes = edges.indexes->plane();
  const value::Planes& planes = edges.verts->planes();
  Numbers widths(*edges.width);
  bool per_vertex = edges.per == value::MeshPer::Vertex;

  std::map<std::size_t, mesh::StrokeRec> caps;
  for (std::size_t edge = 0; edge < indexes.size() / 2; ++edge) {
    auto a = base::saturating_cast<std::size_t>(indexes.real(2 * edge));
    auto b = base::saturating_cast<std::size_t>(indexes.real(2 * edge + 1));
    if (!is_visible(widths[edge]) || std::max(a, b) >= edges.verts->count()) continue;
    Vec3 from = position(planes, a), to = position(planes, b);
    Rgba first = edges.color->color_at(per_vertex ? a : edge);
    Rgba second = edges.color->color_at(per_vertex ? b : edge);
    if (!all_finite(from) || !all_finite(to) || !all_finite(first) || !all_finite(second)) continue;

    auto width = static_cast<float>(widths[edge] * scale);
    strokes.push_back({from, to, narrowed(first), narrowed(second), width, Kind::Ribbon});
    auto widen_cap = [&](std::size_t vertex, const Vec3& at, const Rgba& color) {
      mesh::StrokeRec& cap = caps[vertex];
      if (width > cap.width) cap = {at, at, narrowed(color), narrowed(color), width, Kind::Cap};
    };
    widen_cap(a, from, first);
    widen_cap(b, to, second);
  }
  for (const auto& [vertex, cap] : caps) strokes.push_back(cap);
}

}  // namespace

void paint_canvas3d(Painter& painter, const SceneNode::Canvas3D& node, const scene::Cell& cell,
                    const Rect& rect) {
  painter.problem_lines(node.problems, rect);
  painter.attach(cell, rect);
  if (node.elems.empty()) return;

  View view = view_of(node, rect);
  const Vec3& toward = view.basis.back;
  mesh::Matrix mvp = projection(view, node.fov, rect, painter.viewport());
  mesh::MeshGroup group;
  mesh::Stream stream{
      {mvp, painter.scissor(rect), toward, painter.canvas().scale()}, {}, {{}, view.lift()}};
  for (const scene::SceneElement3D& element : node.elems) {
    const auto* mesh = std::get_if<scene::SceneMesh>(&element);
    if (!mesh) {
      stream.cloud.parts.push_back(std::get<scene::SceneCloud>(element));
    } else if (mesh->width) {
      append_strokes(stream.strokes.strokes, *mesh, painter.canvas().scale());
    } else {
      mesh::MeshDraw draw = painter.mesh_draw(*mesh, mvp, rect);
      double lift = mesh->arity == 3 ? 0 : view.lift();
      draw.job.lift = narrowed(Vec3{toward[0] * lift, toward[1] * lift, toward[2] * lift});
      group.hold(std::move(draw), mesh->arity);
    }
  }
  if (stream.cloud.points() > 0 || !stream.strokes.strokes.empty()) {
    group.clouds.push_back(std::move(stream));
  }
  painter.add_jobs(std::move(group));
}

}  // namespace vistrel_paint::painter::tree
