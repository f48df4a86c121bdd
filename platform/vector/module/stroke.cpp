#include "platform/vector/module/stroke.h"

#include <limits>

namespace platform::vector {
namespace {

/// How much of a pixel-wide interval around `center` lies between `low` and `high`.
double band(double center, double low, double high) {
  return std::max(0.0, std::min(center + 0.5, high) - std::max(center - 0.5, low));
}

/// A segment in its own frame: `along` runs from 0 to `length`, and `across` is 0 on its axis.
struct Capsule {
  double length;
  double half_width;
  /// Where the shape is cut off square; infinite at a round end.
  double first;
  double last;
  bool has_butt;

  Coverage coverage(double along, double across) const {
    const double beyond = along < 0 && first != 0            ? along
                          : along > length && last != length ? along - length
                                                             : 0;
    const double distance = beyond == 0 ? across : std::sqrt(beyond * beyond + across * across);
    const double fraction = band(distance, -half_width, half_width);
    return coverage_of(has_butt ? fraction * band(along, first, last) : fraction);
  }
};

}  // namespace

void Stroker::stroke(const Ink& ink, const Polylines& lines, double width, Cap cap) {
  mask_.resize(surface_.pixels.words.size());
  columns_.resize(surface_.pixels.height);
  for (const Polylines::Run& run : lines.runs()) {
    const std::span<const Point> points = lines.points(run);
    const Cap end_cap = run.closed ? Cap::Round : cap;
    for (std::size_t next = 1; next < points.size(); ++next) {
      cover_segment(points[next - 1], next == 1 ? end_cap : Cap::Round, points[next],
                    next + 1 == points.size() ? end_cap : Cap::Round, width / 2);
    }
    if (run.closed) cover_segment(points.back(), Cap::Round, points[0], Cap::Round, width / 2);
  }
  paint_mask(ink);
}

void Stroker::cover_segment(Point from, Cap from_cap, Point to, Cap to_cap, double half_width) {
  // Distances are measured from the nearer end, since the farther one may have no digits to spare.
  if (std::abs(to.x) + std::abs(to.y) < std::abs(from.x) + std::abs(from.y)) {
    std::swap(from, to);
    std::swap(from_cap, to_cap);
  }
  constexpr double infinity = std::numeric_limits<double>::infinity();
  const double length = (to - from).length();
  const Capsule capsule{.length = length,
                        .half_width = half_width,
                        .first = from_cap == Cap::Butt ? 0 : -infinity,
                        .last = to_cap == Cap::Butt ? length : infinity,
                        .has_butt = from_cap == Cap::Butt || to_cap == Cap::Butt};
  const Point unit = length > 1e-9 ? (to - from) * (1 / length) : Point{1, 0};
  const double reach = half_width + 0.5;
  const PixelBox box =
      surface_.clip.touched_by(Rect{from.x, from.y, to.x, to.y}.normalized().inflated(reach));
  if (box.empty()) return;

  const bool level = std::abs(unit.y) < 1e-6;
  const double slope = level ? 0 : unit.x / unit.y;
  const double spread = level ? infinity : reach / std::abs(unit.y);
  rows_ = {std::min(rows_.first, box.y0), std::max(rows_.end, box.y1)};
  for (int y = box.y0; y < box.y1; ++y) {
    const double dy = y + 0.5 - from.y;
    const double axis = from.x + dy * slope - 0.5;
    const int first = PixelBox::ceil_within(axis - spread, box.x0, box.x1);
    const int end = PixelBox::floor_within(axis + spread + 1, box.x0, box.x1);
    if (first >= end) continue;

    Extent& columns = columns_[static_cast<std::size_t>(y)];
    columns = {std::min(columns.first, first), std::max(columns.end, end)};
    std::uint8_t* row = mask_.data() + static_cast<std::size_t>(y) * surface_.pixels.width;
    for (int x = first; x < end; ++x) {
      if (row[x] == 255) continue;
      const double dx = x + 0.5 - from.x;
      const Coverage coverage =
          capsule.coverage(dx * unit.x + dy * unit.y, dx * unit.y - dy * unit.x);
      row[x] = std::max(row[x], static_cast<std::uint8_t>(coverage));
    }
  }
}

void Stroker::paint_mask(const Ink& ink) {
  for (int y = rows_.first; y < rows_.end; ++y) {
    Extent& columns = columns_[static_cast<std::size_t>(y)];
    std::uint8_t* coverages = mask_.data() + static_cast<std::size_t>(y) * surface_.pixels.width;
    std::uint32_t* row = surface_.row(y);
    for (int x = columns.first; x < columns.end; ++x) {
      if (coverages[x] == 0) continue;
      ink.paint(row[x], coverages[x]);
      coverages[x] = 0;
    }
    columns = {};
  }
  rows_ = {};
}

}  // namespace platform::vector
