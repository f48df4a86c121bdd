// Strokes, painted by each pixel's distance from the path.
//
// With round joins a stroke is the union of one capsule for each segment. Taking the greatest
// coverage at each pixel costs time in proportion to the stroke's area, where filling its outline
// would have to sort every crossing of a noisy curve with itself.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/vector/module/polylines.h"
#include "platform/vector/module/surface.h"

namespace platform::vector {

class Stroker {
 public:
  /// `surface` must outlive the stroker.
  explicit Stroker(const Surface& surface) : surface_(surface) {}

  void stroke(const Ink& ink, const Polylines& lines, double width, Cap cap);

 private:
  struct Extent {
    int first = max_side;
    int end = 0;
  };

  void cover_segment(Point from, Cap from_cap, Point to, Cap to_cap, double half_width);
  void paint_mask(const Ink& ink);

  const Surface& surface_;
  /// One byte of coverage for each pixel; all zero between strokes.
  std::vector<std::uint8_t> mask_;
  /// The rows of the mask that are in use, and the columns of each row.
  Extent rows_;
  std::vector<Extent> columns_;
};

}  // namespace platform::vector
