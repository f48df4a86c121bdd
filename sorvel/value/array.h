// Fields: a fiber at every site of a box, stored as one plane for each leaf of the fiber.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "sorvel/value/elem.h"
#include "sorvel/value/plane.h"
#include "sorvel/value/shared.h"
#include "sorvel/value/space.h"

namespace sorvel::value {

namespace home {
class Device;
}
namespace rational {
struct Rat;
}
namespace store {
class SiteRead;
}

/// Linear red, green and blue, then alpha.
using Rgba = std::array<double, 4>;

/// The leaves of one site.
using Samples = base::SmallVector<Sample, 4>;

/// The allocation rule for fields: the number of sites of `shape`, when a field of that many sites
/// of `fiber` can be held. Whoever builds a field whose size a document chose asks this first.
Result<std::size_t> checked_sites(std::span<const std::size_t> shape, const Elem& fiber,
                                  std::string_view what = "this field");

/// Sites are numbered from 0 in row-major order, and element s of plane p is leaf p of site s.
/// "Samples" are the same numbers interleaved, site after site, as doubles.
///
/// A field never changes once it is built, and a copy shares its planes. One that lives on a device
/// fetches its planes when they are first read. Site numbers, and readers that suit the fiber, are
/// the caller's to choose rightly.
class ArrayData {
 public:
  ArrayData(const ArrayData& other);
  ArrayData(ArrayData&& other) noexcept;
  ArrayData& operator=(const ArrayData& other);
  ArrayData& operator=(ArrayData&& other) noexcept;
  ~ArrayData();

  /// From samples, converted to each leaf; Real leaves follow the compute width. An Int beyond 2⁵³
  /// does not survive a double, so build such fields from planes. An empty `start` is the origin.
  static ArrayData create(Shape shape, Elem fiber, std::vector<double> samples, Coords start = {});

  /// From a plane for each leaf, each with an element for each site.
  static ArrayData from_planes(Shape shape, Elem fiber, Planes planes, Coords start = {});

  static ArrayData on_device(Shape shape, Elem fiber, std::shared_ptr<const home::Device> home,
                             Coords start = {});

  /// A single site.
  static ArrayData rank0(Elem fiber, std::span<const double> samples);
  static ArrayData rank0(Elem fiber, std::initializer_list<double> samples) {
    return rank0(std::move(fiber), std::span(samples.begin(), samples.size()));
  }
  static ArrayData rank0_rat(std::int64_t numerator, std::int64_t denominator);

  /// Fields of rank 1 at the origin.
  static ArrayData series(std::vector<double> values);
  static ArrayData ints(std::vector<std::int64_t> values);
  static ArrayData colors_rgba(std::span<const Rgba> colors);

  /// Another field over this box.
  ArrayData like(Elem fiber, std::vector<double> samples) const;
  ArrayData with_planes(Elem fiber, Planes planes) const;

  /// The field of `fiber` over this box that shares the planes from `first_plane` on.
  ArrayData part(Elem fiber, std::size_t first_plane) const;

  /// The planes that samples of `fiber` split into.
  static Planes spread(const Elem& fiber, std::span<const double> samples);

  const Shape& shape() const { return shape_; }
  const Elem& elem() const { return elem_; }
  /// Empty at the origin; otherwise a coordinate for each axis.
  const Coords& start() const { return start_; }
  std::int64_t start_at(std::size_t axis) const { return start_.empty() ? 0 : start_[axis]; }
  /// Null for a field on the host.
  const std::shared_ptr<const home::Device>& home() const { return home_; }

  std::size_t rank() const { return shape_.size(); }
  std::size_t count() const { return shape_.empty() ? 1 : site_count(shape_); }
  IndexSpace space() const;
  bool same_box(const ArrayData& other) const {
    return shape_ == other.shape_ && start_ == other.start_;
  }

  /// Reals of rank 1.
  bool is_series() const { return rank() == 1 && elem_.is(ElemKind::Real); }

  /// `3x4`
  std::string shape_str() const;
  /// `3x4` at the origin, and `[1..4, 0..4]` elsewhere.
  std::string box_str() const;

  const Planes& planes() const { return home_ ? fetched_planes() : planes_; }
  const Plane& plane(std::size_t leaf = 0) const { return planes()[leaf]; }

  /// Lends a lone F64 plane. Any other field keeps an interleaved copy from then on, so prefer
  /// `planes`, `read` or `samples_owned` for one that may be large.
  std::span<const double> samples() const;

  /// A new list of the samples, which leaves no copy behind.
  std::vector<double> samples_owned() const;

  /// Gives up the planes, so that those with no other holder can be written in place. A device
  /// field gives its host copy, or nothing when that was never fetched.
  Planes into_planes() &&;

  /// A reader of whole sites (see store.h), which borrows this field.
  store::SiteRead read() const;

  Samples samples_at(std::size_t site) const;
  Coords ints_at(std::size_t site) const;
  std::int64_t int_at(std::size_t site) const { return plane().integer(site); }

  /// One site as a field of rank 0.
  ArrayData site_at(std::size_t site) const;

  std::pair<double, double> complex_at(std::size_t site) const {
    return {plane(0).real(site), plane(1).real(site)};
  }

  /// The quaternion w, x, y, z of an SO3 site.
  std::array<double, 4> quat_at(std::size_t site) const { return four_at(site, 0); }

  /// The four samples from number `offset` on, which lie in one site.
  std::array<double, 4> quat_at_offset(std::size_t offset) const;

  /// Component `k` of a site of Rationals, as stored and not reduced; over 0 it reads as 0/1.
  rational::Rat rat_at(std::size_t site, std::size_t k = 0) const;

  /// Channels, where one site may serve for all: `index` is taken modulo the number of sites. With
  /// no sites they give opaque black and NaN.
  Rgba color_at(std::size_t index) const;
  double sample_at(std::size_t index) const;

  std::vector<Rgba> as_colors() const;

  /// The number of sites that are true in the first plane.
  std::size_t trues() const;

  /// Whether the fields are known to hold the same data, without fetching from a device.
  bool same_bytes(const ArrayData& other) const;

  /// The same box and fiber, and either one home or equal planes.
  friend bool operator==(const ArrayData& a, const ArrayData& b);

 private:
  ArrayData(Shape&& shape, Elem&& fiber, Planes&& planes, Coords&& start);

  const Planes& fetched_planes() const;
  std::array<double, 4> four_at(std::size_t site, std::size_t first_plane) const;

  Shape shape_;
  Elem elem_;
  Planes planes_;
  std::shared_ptr<const home::Device> home_;
  Coords start_;
  OnceCell<std::vector<double>> interleaved_;
  OnceCell<Planes> host_planes_;
};

/// A field with several holders; it compares by content.
using ArrayRef = Shared<ArrayData>;

}  // namespace sorvel::value
