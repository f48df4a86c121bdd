#include "sorvel/value/store.h"

namespace sorvel::value {

store::SiteRead ArrayData::read() const { return store::SiteRead::over(planes()); }

namespace store {

SiteRead::SiteRead(std::span<const Plane> planes)
    : planes_(planes), values_(planes.size()), samples_(planes.size()) {
  if (planes.size() == 1 && planes[0].holds<double>()) {
    lone_column_ = planes[0].elements<double>().data();
  }
}

SiteWrite SiteWrite::with_capacity(const Elem& fiber, std::size_t sites) {
  SiteWrite writer;
  writer.planes_.reserve(fiber.dim());
  for (std::size_t p = 0; p < fiber.dim(); ++p) {
    writer.planes_.push_back(Plane::empty(fiber.leaf_at(p), sites));
  }
  return writer;
}

ArrayData SiteWrite::finish(Shape shape, Elem fiber, Coords start) && {
  return ArrayData::from_planes(std::move(shape), std::move(fiber), std::move(planes_),
                                std::move(start));
}

}  // namespace store
}  // namespace sorvel::value
