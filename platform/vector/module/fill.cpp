#include "platform/vector/module/fill.h"

#include <numbers>

namespace platform::vector {
namespace {

/// The length that the interval from `low` to `high` shares with pixel number `index`.
double overlap(double low, double high, int index) {
  return std::min(high, index + 1.0) - std::max(low, 1.0 * index);
}

/// Adds the signed area to the right of an edge to rows of cells. A cell holds the difference
/// from its left neighbour, so the running sum along a row is the coverage.
void accumulate_edge(float* cells, int stride, Point from, Point to) {
  if (from.y == to.y) return;
  const double sign = from.y < to.y ? 1 : -1;
  if (sign < 0) std::swap(from, to);
  const auto x_at = [&](double y) {
    return std::max(0.0, from.x + (to.x - from.x) * ((y - from.y) / (to.y - from.y)));
  };
  for (int y = static_cast<int>(from.y); y < to.y; ++y) {
    const double top = std::max(from.y, 1.0 * y);
    const double bottom = std::min(to.y, y + 1.0);
    const auto [left, right] = std::minmax({x_at(top), x_at(bottom)});
    const int first = static_cast<int>(left);
    const int last = static_cast<int>(right);
    for (int x = first; x <= last; ++x) {
      const double share = first == last ? 1 : overlap(left, right, x) / (right - left);
      const double height = sign * (bottom - top) * share;
      const double middle = (std::max(left, 1.0 * x) + std::min(right, x + 1.0)) / 2 - x;
      cells[y * stride + x] += static_cast<float>(height * (1 - middle));
      cells[y * stride + x + 1] += static_cast<float>(height * middle);
    }
  }
}

/// The points whose coordinate `along` is at most `limit` (for `sign` 1) or at least it (for −1).
struct HalfPlane {
  double Point::*along;
  double limit;
  double sign;

  double excess(Point point) const { return sign * (point.*along - limit); }
};

void cut(std::span<const Point> polygon, const HalfPlane& plane, std::vector<Point>& kept) {
  kept.clear();
  if (polygon.empty()) return;
  Point previous = polygon.back();
  for (const Point current : polygon) {
    const bool inside = plane.excess(current) <= 0;
    if (inside != (plane.excess(previous) <= 0)) {
      // Measured from the nearer end, since the farther one may have no digits to spare.
      Point near = previous, far = current;
      if (std::abs(plane.excess(far)) < std::abs(plane.excess(near))) std::swap(near, far);
      const double fraction = plane.excess(near) / (plane.excess(near) - plane.excess(far));
      Point crossing = near + (far - near) * fraction;
      crossing.*plane.along = plane.limit;
      kept.push_back(crossing);
    }
    if (inside) kept.push_back(current);
    previous = current;
  }
}

}  // namespace

void fill_rect(const Surface& surface, const Ink& ink, const Rect& rect) {
  const PixelBox box = surface.clip.touched_by(rect);
  for (int y = box.y0; y < box.y1; ++y) {
    std::uint32_t* row = surface.row(y);
    const double height = overlap(rect.y0, rect.y1, y);
    const Coverage inner = coverage_of(height);
    for (int x = box.x0; x < box.x1; ++x) {
      const bool at_side = x == box.x0 || x == box.x1 - 1;
      ink.paint(row[x], at_side ? coverage_of(height * overlap(rect.x0, rect.x1, x)) : inner);
    }
  }
}

void fill_circle(const Surface& surface, const Ink& ink, const Circle& circle) {
  const Rect center{circle.center.x, circle.center.y, circle.center.x, circle.center.y};
  if (circle.radius < 0.7) {
    // Only the area of so small a dot can be seen.
    fill_rect(surface, ink, center.inflated(circle.radius / (2 * std::numbers::inv_sqrtpi)));
    return;
  }

  // Coverage falls off over one pixel at the rim. That adds π/12 to the area, taken off here.
  const double reach =
      circle.radius * std::sqrt(1 - 1 / (12 * circle.radius * circle.radius)) + 0.5;
  const double solid = (reach - 1) * std::abs(reach - 1);
  const PixelBox box = surface.clip.touched_by(center.inflated(circle.radius));
  for (int y = box.y0; y < box.y1; ++y) {
    std::uint32_t* row = surface.row(y);
    const double dy = y + 0.5 - circle.center.y;
    for (int x = box.x0; x < box.x1; ++x) {
      const double dx = x + 0.5 - circle.center.x;
      const double square = dx * dx + dy * dy;
      if (square >= reach * reach) continue;
      ink.paint(row[x], square <= solid ? 255 : coverage_of(reach - std::sqrt(square)));
    }
  }
}

void PolygonFiller::fill(const Color& color, const Polylines& polygons) {
  const auto runs = polygons.runs();
  const bool quadrilateral = runs.size() == 1 && runs[0].count <= 4;
  if (quadrilateral && fill_small_quadrilateral(Ink(color), polygons.points(runs[0]))) return;
  fill_with_cairo(color, polygons);
}

const char* PolygonFiller::failure() const {
  const cairo_status_t status = cairo_ ? cairo_status(cairo_.get()) : CAIRO_STATUS_SUCCESS;
  return status == CAIRO_STATUS_SUCCESS ? nullptr : cairo_status_to_string(status);
}

// Four corners wind around no point twice, so the signed area is the non-zero coverage.
bool PolygonFiller::fill_small_quadrilateral(const Ink& ink, std::span<const Point> corners) {
  constexpr double longest_side = 64;
  Rect bounds{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
  for (const Point corner : corners) {
    bounds = {std::min(bounds.x0, corner.x), std::min(bounds.y0, corner.y),
              std::max(bounds.x1, corner.x), std::max(bounds.y1, corner.y)};
  }
  const PixelBox box = surface_.clip.touched_by(bounds);
  if (box.empty()) return true;
  if (std::max(bounds.width(), bounds.height()) > longest_side) return false;

  const int left = static_cast<int>(std::floor(bounds.x0));
  const int top = static_cast<int>(std::floor(bounds.y0));
  const int stride = static_cast<int>(bounds.x1 - left) + 3;
  const int rows = static_cast<int>(bounds.y1 - top) + 1;
  cells_.assign(static_cast<std::size_t>(stride) * rows, 0);
  const Point origin{1.0 * left, 1.0 * top};
  Point previous = corners.back();
  for (const Point corner : corners) {
    accumulate_edge(cells_.data(), stride, previous - origin, corner - origin);
    previous = corner;
  }

  for (int y = box.y0; y < box.y1; ++y) {
    std::uint32_t* row = surface_.row(y);
    const float* cell = cells_.data() + std::ptrdiff_t{y - top} * stride;
    float area = 0;
    for (int x = left; x < box.x1; ++x) {
      area += *cell++;
      const Coverage coverage = coverage_of(std::abs(area));
      if (coverage != 0 && x >= box.x0) ink.paint(row[x], coverage);
    }
  }
  return true;
}

void PolygonFiller::fill_with_cairo(const Color& color, const Polylines& polygons) {
  if (!cairo_) {
    const int width = static_cast<int>(surface_.pixels.width);
    cairo_surface_t* target = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(surface_.row(0)), CAIRO_FORMAT_ARGB32, width,
        static_cast<int>(surface_.pixels.height), 4 * width);
    cairo_.reset(cairo_create(target));
    cairo_surface_destroy(target);
  }
  cairo_t* cairo = cairo_.get();
  cairo_surface_mark_dirty(cairo_get_target(cairo));
  for (const Polylines::Run& run : polygons.runs()) {
    cut_to_clip(polygons.points(run));
    cairo_new_sub_path(cairo);
    for (const Point point : cut_) cairo_line_to(cairo, point.x, point.y);
  }
  const auto level = [](float channel) { return channel_byte(channel) / 255.0; };
  cairo_set_source_rgba(cairo, level(color.red), level(color.green), level(color.blue),
                        level(color.alpha));
  cairo_fill(cairo);
  cairo_surface_flush(cairo_get_target(cairo));
}

void PolygonFiller::cut_to_clip(std::span<const Point> polygon) {
  const Rect clip = surface_.clip.rect();
  cut(polygon, {&Point::x, clip.x0, -1}, uncut_);
  cut(uncut_, {&Point::x, clip.x1, 1}, cut_);
  cut(cut_, {&Point::y, clip.y0, -1}, uncut_);
  cut(uncut_, {&Point::y, clip.y1, 1}, cut_);
}

}  // namespace platform::vector
