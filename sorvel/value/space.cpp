#include "sorvel/value/space.h"

#include <algorithm>

#include "base/checked.h"
#include "sorvel/value/value.h"

namespace sorvel::value {
namespace {

using base::Int128;

/// The end of an axis, exact even where the coordinate itself would wrap.
Int128 end_of(const IndexSpace& box, std::size_t axis) {
  return Int128(box.start[axis]) + box.shape[axis];
}

std::size_t extent_or_empty(Int128 extent) { return extent > 0 ? std::size_t(extent) : 0; }

std::int64_t advanced(std::int64_t coordinate, std::size_t sites) {
  return base::wrapping_add(coordinate, static_cast<std::int64_t>(sites));
}

}  // namespace

std::size_t site_count(std::span<const std::size_t> shape) {
  std::size_t count = 1;
  for (std::size_t extent : shape) count = base::saturating_mul(count, extent);
  return count;
}

std::string Rel::fmt() const {
  if (is_site()) return base::format("rel({})", lo);
  return base::format("rel({}{}{})", lo, inclusive ? "..=" : "..", hi);
}

std::size_t resolve_rel(std::int64_t offset, std::size_t length) {
  if (offset < 0) return base::saturating_sub(length, base::magnitude(offset));
  return std::min(static_cast<std::size_t>(offset), length);
}

Result<> require_int_sites(Int128 start, std::size_t extent, std::size_t axis) {
  Int128 last = start + extent - (extent > 0 ? 1 : 0);
  if (start >= INT64_MIN && last <= INT64_MAX) return {};
  return base::fail(
      "a box's sites are Ints, and axis {} of this one would hold a site outside their range "
      "(R:int-fiber)",
      axis);
}

IndexSpace IndexSpace::with_shape(Shape shape) { return {Coords(shape.size()), std::move(shape)}; }

unsigned __int128 IndexSpace::volume() const {
  using Volume = unsigned __int128;
  Volume volume = 1;
  for (std::size_t extent : shape) volume = base::checked_mul(volume, extent).value_or(~Volume(0));
  return volume;
}

Coords IndexSpace::upper() const {
  Coords corner = start;
  for (std::size_t axis = 0; axis < rank(); ++axis)
    corner[axis] = advanced(start[axis], shape[axis]);
  return corner;
}

bool IndexSpace::contains(std::span<const std::int64_t> site) const {
  if (site.size() != rank()) return false;
  for (std::size_t axis = 0; axis < rank(); ++axis) {
    if (site[axis] < start[axis] || site[axis] >= end_of(*this, axis)) return false;
  }
  return true;
}

bool IndexSpace::contains_box(const IndexSpace& other) const {
  if (other.rank() != rank()) return false;
  for (std::size_t axis = 0; axis < rank(); ++axis) {
    if (other.shape[axis] == 0) continue;
    if (other.start[axis] < start[axis] || end_of(other, axis) > end_of(*this, axis)) return false;
  }
  return true;
}

IndexSpace IndexSpace::intersection(const IndexSpace& other) const {
  IndexSpace overlap = *this;
  for (std::size_t axis = 0; axis < rank(); ++axis) {
    overlap.start[axis] = std::max(start[axis], other.start[axis]);
    Int128 end = std::min(end_of(*this, axis), end_of(other, axis));
    overlap.shape[axis] = extent_or_empty(end - overlap.start[axis]);
  }
  return overlap;
}

IndexSpace IndexSpace::rel(std::span<const Rel> spans) const {
  IndexSpace part = *this;
  for (std::size_t axis = 0; axis < spans.size(); ++axis) {
    std::size_t first = resolve_rel(spans[axis].lo, shape[axis]);
    std::size_t end = resolve_rel(spans[axis].hi, shape[axis]);
    if (spans[axis].inclusive && end < shape[axis]) ++end;
    part.start[axis] = advanced(start[axis], first);
    part.shape[axis] = base::saturating_sub(end, first);
  }
  return part;
}

IndexSpace IndexSpace::partition(std::size_t parts, std::size_t index, std::size_t axis) const {
  std::size_t share = shape[axis] / parts;
  std::size_t longer_parts = shape[axis] % parts;
  IndexSpace part = *this;
  part.start[axis] = advanced(start[axis], index * share + std::min(index, longer_parts));
  part.shape[axis] = index < longer_parts ? share + 1 : share;
  return part;
}

IndexSpace IndexSpace::tile(std::span<const std::size_t> counts,
                            std::span<const std::size_t> coords) const {
  IndexSpace part = *this;
  for (std::size_t axis = 0; axis < rank(); ++axis) {
    part = part.partition(counts[axis], coords[axis], axis);
  }
  return part;
}

IndexSpace IndexSpace::grown(const IndexSpace& stencil, bool outward) const {
  IndexSpace box = *this;
  for (std::size_t axis = 0; axis < rank(); ++axis) {
    Int128 reach = Int128(stencil.shape[axis]) - 1;
    box.start[axis] = outward ? base::wrapping_add(start[axis], stencil.start[axis])
                              : base::wrapping_sub(start[axis], stencil.start[axis]);
    box.shape[axis] = extent_or_empty(shape[axis] + (outward ? reach : -reach));
  }
  return box;
}

Result<IndexSpace> IndexSpace::shift(std::span<const std::int64_t> offsets) const {
  IndexSpace box = *this;
  for (std::size_t axis = 0; axis < rank(); ++axis) {
    Int128 moved = Int128(start[axis]) + offsets[axis];
    TRY(require_int_sites(moved, shape[axis], axis));
    box.start[axis] = static_cast<std::int64_t>(moved);
  }
  return box;
}

Value IndexSpace::value() const {
  if (rank() == 0) return Value::list({});
  Planes planes;
  planes.reserve(2 * rank());
  for (std::int64_t coordinate : start) planes.push_back(Plane::single(coordinate));
  for (std::size_t extent : shape) planes.push_back(Plane::single(std::int64_t(extent)));
  return Value::array(ArrayData::from_planes({}, space_def(rank()), std::move(planes)));
}

std::string IndexSpace::fmt() const {
  std::string ranges;
  for (std::size_t axis = 0; axis < rank(); ++axis) {
    if (axis > 0) ranges += ", ";
    if (end_of(*this, axis) > INT64_MAX) {
      base::append(ranges, "{}..={}", start[axis], advanced(start[axis], shape[axis] - 1));
    } else {
      base::append(ranges, "{}..{}", start[axis], std::int64_t(end_of(*this, axis)));
    }
  }
  return rank() == 1 ? ranges : "[" + ranges + "]";
}

Elem space_def(std::size_t rank) {
  auto define = [](std::size_t axes) {
    return Elem::product(base::format("Space<{}>", axes), "Space",
                         {{"start", Elem::site(axes)}, {"extent", Elem::extent(axes)}});
  };
  // Never destroyed, since other threads may still read them while the process exits.
  static const auto* known = new std::array<OnceCell<Elem>, max_rank + 1>;
  return rank <= max_rank ? (*known)[rank].get([&] { return define(rank); }) : define(rank);
}

}  // namespace sorvel::value
