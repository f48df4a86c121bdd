// Reading and building fields site by site, with no allocation for each site.
#pragma once

#include <cstddef>
#include <span>

#include "base/small_vector.h"
#include "sorvel/value/array.h"

namespace sorvel::value::store {

/// Borrows its planes. What it returns is good until it is asked again.
class SiteRead {
 public:
  static SiteRead over(std::span<const Plane> planes) { return SiteRead(planes); }

  /// The leaves of one site as doubles.
  std::span<const double> at(std::size_t site) {
    if (lone_column_) return {lone_column_ + site, 1};
    for (std::size_t p = 0; p < planes_.size(); ++p) values_[p] = planes_[p].real(site);
    return values_;
  }

  /// The leaves of one site, each in its own kind.
  std::span<const Sample> site(std::size_t site) {
    for (std::size_t p = 0; p < planes_.size(); ++p) samples_[p] = planes_[p].sample(site);
    return samples_;
  }

 private:
  explicit SiteRead(std::span<const Plane> planes);

  std::span<const Plane> planes_;
  const double* lone_column_ = nullptr;
  base::SmallVector<double, 4> values_;
  Samples samples_;
};

/// Takes the leaves of each site in order, and converts each to the kind of its plane.
class SiteWrite {
 public:
  /// `sites` is only the room to reserve. Real leaves follow the compute width.
  static SiteWrite with_capacity(const Elem& fiber, std::size_t sites);

  /// One leaf.
  void push(Sample leaf) {
    planes_[cursor_].push(leaf);
    if (++cursor_ == planes_.size()) cursor_ = 0;
  }

  /// Two Real leaves, such as the parts of a complex number.
  void push(double re, double im) {
    push(Sample::real(re));
    push(Sample::real(im));
  }

  void push_site(std::span<const Sample> leaves) {
    for (Sample leaf : leaves) push(leaf);
  }

  /// Every site of `shape` must have been written whole.
  ArrayData finish(Shape shape, Elem fiber, Coords start = {}) &&;

 private:
  Planes planes_;
  std::size_t cursor_ = 0;
};

}  // namespace sorvel::value::store
