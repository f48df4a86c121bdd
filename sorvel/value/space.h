// Index spaces: the boxes of integer sites over which fields are laid out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/checked.h"
#include "base/result.h"
#include "base/small_vector.h"
#include "sorvel/value/elem.h"

namespace sorvel::value {

class Value;

/// The number of sites along each axis.
using Shape = base::SmallVector<std::size_t, 4>;

/// A coordinate along each axis.
using Coords = base::SmallVector<std::int64_t, 4>;

/// The most axes that a document may state for a box.
inline constexpr std::size_t max_rank = 8;

/// The number of sites of `shape`: 1 for no axes, and the greatest size when it overflows.
std::size_t site_count(std::span<const std::size_t> shape);

/// A mark relative to the ends of an axis: a negative offset counts from its end.
struct Rel {
  enum class Kind : std::uint8_t {
    Site,  ///< The one site at `lo`.
    Span,  ///< The sites from `lo` up to `hi`.
  };

  Kind kind = Kind::Site;
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  bool inclusive = false;

  static Rel site(std::int64_t offset) { return {Kind::Site, offset, 0, false}; }
  static Rel span(std::int64_t lo, std::int64_t hi, bool inclusive) {
    return {Kind::Span, lo, hi, inclusive};
  }

  bool is_site() const { return kind == Kind::Site; }

  /// `rel(-1)`, `rel(1..-1)`
  std::string fmt() const;

  bool operator==(const Rel&) const = default;
};

/// The position that `offset` marks on an axis of `length` sites, held to `0..=length`.
std::size_t resolve_rel(std::int64_t offset, std::size_t length);

/// Refused when an axis of `extent` sites from `start` would hold a site outside the Int range.
/// Its end, the corner just past its last site, may be 2⁶³.
Result<> require_int_sites(base::Int128 start, std::size_t extent, std::size_t axis);

/// Axis d covers `start[d]` up to, and without, `start[d] + shape[d]`. Sums of coordinates wrap;
/// a box that is made holds only Int sites (`require_int_sites`).
/// An operand that gives something for each axis must give it for every axis of this box.
struct IndexSpace {
  Coords start;
  Shape shape;

  /// The box of that shape at the origin.
  static IndexSpace with_shape(Shape shape);

  std::size_t rank() const { return shape.size(); }

  /// The number of sites. Both saturate, so that a huge box never passes for a small one.
  std::size_t count() const { return site_count(shape); }
  unsigned __int128 volume() const;

  /// The corner just past the last site.
  Coords upper() const;

  /// False for a site or a box of another rank. An empty axis of `other` imposes nothing.
  bool contains(std::span<const std::int64_t> site) const;
  bool contains_box(const IndexSpace& other) const;

  /// Where the boxes are disjoint, it has the greater start and no extent.
  IndexSpace intersection(const IndexSpace& other) const;

  /// The part that one span for each leading axis selects.
  IndexSpace rel(std::span<const Rel> spans) const;

  /// Part `index` of `parts` along `axis`. The first parts take the sites that are left over.
  IndexSpace partition(std::size_t parts, std::size_t index, std::size_t axis) const;

  /// `partition` along every axis.
  IndexSpace tile(std::span<const std::size_t> counts, std::span<const std::size_t> coords) const;

  /// `stencil` is a box of offsets. The exterior holds every site that it reaches from this box,
  /// and the interior the sites from which it stays inside.
  IndexSpace grown(const IndexSpace& stencil, bool outward) const;
  IndexSpace exterior(const IndexSpace& stencil) const { return grown(stencil, true); }
  IndexSpace interior(const IndexSpace& stencil) const { return grown(stencil, false); }

  /// Refused when a site would leave the Int range.
  Result<IndexSpace> shift(std::span<const std::int64_t> offsets) const;

  /// The box as a document holds it: a site of the fiber `Space`, or the empty List for rank 0.
  Value value() const;

  /// `[]`, `0..10`, `[0..3, 0..4]`, and `5..=9223372036854775807` for an axis whose end is past
  /// the greatest Int.
  std::string fmt() const;

  bool operator==(const IndexSpace&) const = default;
};

/// The product `Space<rank> = (start: Site<rank>, extent: Extent<rank>)`.
Elem space_def(std::size_t rank);

}  // namespace sorvel::value
