#include "sorvel/value/array.h"

#include <algorithm>
#include <cmath>

#include "base/checked.h"
#include "base/text.h"
#include "sorvel/value/home.h"

namespace sorvel::value {

Result<std::size_t> checked_sites(std::span<const std::size_t> shape, const Elem& fiber,
                                  std::string_view what) {
  // A field without sites still has a handle for each plane.
  TRY(base::checked_size(what, {fiber.dim()}, sizeof(Plane)));
  Shape counts(shape);
  if (fiber.dim() > 1) counts.push_back(fiber.dim());
  std::size_t bytes = fiber.is_scalar() ? element_bytes(plane_kind(fiber.leaf_at(0))) : 8;
  TRY(base::checked_size(what, counts, bytes));
  return site_count(shape);
}

ArrayData::ArrayData(Shape&& shape, Elem&& fiber, Planes&& planes, Coords&& start)
    : shape_(std::move(shape)), elem_(std::move(fiber)), planes_(std::move(planes)) {
  // A box at the origin has one form, so that boxes compare by their members.
  if (std::any_of(start.begin(), start.end(), [](std::int64_t at) { return at != 0; })) {
    start_ = std::move(start);
  }
}

ArrayData::ArrayData(const ArrayData& other)
    : shape_(other.shape_),
      elem_(other.elem_),
      planes_(other.planes_),
      home_(other.home_),
      start_(other.start_) {
  if (const Planes* fetched = other.host_planes_.peek()) host_planes_.get([&] { return *fetched; });
}

ArrayData::ArrayData(ArrayData&& other) noexcept = default;
ArrayData& ArrayData::operator=(const ArrayData& other) { return *this = ArrayData(other); }
ArrayData& ArrayData::operator=(ArrayData&& other) noexcept = default;
ArrayData::~ArrayData() = default;

ArrayData ArrayData::create(Shape shape, Elem fiber, std::vector<double> samples, Coords start) {
  Planes planes;
  if (fiber.dim() == 1) {
    planes.push_back(Plane::from_reals(fiber.leaf_at(0), std::move(samples)));
  } else {
    planes = spread(fiber, samples);
  }
  return {std::move(shape), std::move(fiber), std::move(planes), std::move(start)};
}

ArrayData ArrayData::from_planes(Shape shape, Elem fiber, Planes planes, Coords start) {
  return {std::move(shape), std::move(fiber), std::move(planes), std::move(start)};
}

ArrayData ArrayData::on_device(Shape shape, Elem fiber, std::shared_ptr<const home::Device> home,
                               Coords start) {
  ArrayData field(std::move(shape), std::move(fiber), {}, std::move(start));
  field.home_ = std::move(home);
  return field;
}

ArrayData ArrayData::rank0(Elem fiber, std::span<const double> samples) {
  Planes planes = spread(fiber, samples);
  return {{}, std::move(fiber), std::move(planes), {}};
}

ArrayData ArrayData::series(std::vector<double> values) {
  Shape shape = {values.size()};
  return create(std::move(shape), Elem::real(), std::move(values));
}

ArrayData ArrayData::ints(std::vector<std::int64_t> values) {
  Shape shape = {values.size()};
  return from_planes(std::move(shape), Elem::integer(), {Plane::of(std::move(values))});
}

ArrayData ArrayData::colors_rgba(std::span<const Rgba> colors) {
  std::vector<double> samples;
  samples.reserve(4 * colors.size());
  for (const Rgba& color : colors) samples.insert(samples.end(), color.begin(), color.end());
  return create({colors.size()}, Elem::color(), std::move(samples));
}

ArrayData ArrayData::like(Elem fiber, std::vector<double> samples) const {
  return create(shape_, std::move(fiber), std::move(samples), start_);
}

ArrayData ArrayData::with_planes(Elem fiber, Planes planes) const {
  return {Shape(shape_), std::move(fiber), std::move(planes), Coords(start_)};
}

ArrayData ArrayData::part(Elem fiber, std::size_t first_plane) const {
  Planes shared(std::span<const Plane>(planes()).subspan(first_plane, fiber.dim()));
  return with_planes(std::move(fiber), std::move(shared));
}

Planes ArrayData::spread(const Elem& fiber, std::span<const double> samples) {
  std::size_t leaves = fiber.dim();
  Planes planes;
  planes.reserve(leaves);
  for (std::size_t p = 0; p < leaves; ++p) {
    planes.push_back(Plane::gather(fiber.leaf_at(p), samples, samples.size() / leaves, leaves, p));
  }
  return planes;
}

IndexSpace ArrayData::space() const { return {start_.empty() ? Coords(rank()) : start_, shape_}; }

std::string ArrayData::shape_str() const {
  return base::join(shape_, "x", [](std::size_t extent) { return std::to_string(extent); });
}

std::string ArrayData::box_str() const { return start_.empty() ? shape_str() : space().fmt(); }

const Planes& ArrayData::fetched_planes() const {
  return host_planes_.get([this] { return home_->read_planes(); });
}

std::span<const double> ArrayData::samples() const {
  if (planes().size() == 1 && plane().holds<double>()) return plane().elements<double>();
  return interleaved_.get([this] { return samples_owned(); });
}

std::vector<double> ArrayData::samples_owned() const {
  std::size_t leaves = planes().size();
  if (leaves == 0) return {};
  std::vector<double> samples(leaves * plane().size());
  for (std::size_t p = 0; p < leaves; ++p) {
    plane(p).visit([&](auto elements) {
      for (std::size_t site = 0; site < elements.size(); ++site) {
        samples[site * leaves + p] = convert<double>(elements[site]);
      }
    });
  }
  return samples;
}

Planes ArrayData::into_planes() && {
  if (!home_) return std::move(planes_);
  OnceCell<Planes> fetched = std::move(host_planes_);
  return fetched.peek() ? *fetched.peek() : Planes();
}

Samples ArrayData::samples_at(std::size_t site) const {
  Samples leaves;
  for (const Plane& column : planes()) leaves.push_back(column.sample(site));
  return leaves;
}

Coords ArrayData::ints_at(std::size_t site) const {
  Coords leaves;
  for (const Plane& column : planes()) leaves.push_back(column.integer(site));
  return leaves;
}

ArrayData ArrayData::site_at(std::size_t site) const {
  ArrayData single({}, Elem(elem_), {}, {});
  single.planes_.reserve(planes().size());
  for (const Plane& column : planes()) {
    single.planes_.push_back(
        column.visit([site](auto elements) { return Plane::single(elements[site]); }));
  }
  return single;
}

std::array<double, 4> ArrayData::four_at(std::size_t site, std::size_t first_plane) const {
  const Plane* four = planes().data() + first_plane;
  return {four[0].real(site), four[1].real(site), four[2].real(site), four[3].real(site)};
}

std::array<double, 4> ArrayData::quat_at_offset(std::size_t offset) const {
  return four_at(offset / planes().size(), offset % planes().size());
}

Rgba ArrayData::color_at(std::size_t index) const {
  std::size_t sites = plane().size();
  return sites == 0 ? Rgba{0, 0, 0, 1} : four_at(index % sites, 0);
}

double ArrayData::sample_at(std::size_t index) const {
  if (planes().empty() || plane().size() == 0) return NAN;
  return plane().real(index % plane().size());
}

std::vector<Rgba> ArrayData::as_colors() const {
  std::vector<Rgba> colors(count());
  for (std::size_t site = 0; site < colors.size(); ++site) colors[site] = four_at(site, 0);
  return colors;
}

std::size_t ArrayData::trues() const {
  if (planes().empty()) return 0;
  return plane().visit([](auto elements) -> std::size_t {
    return std::count_if(elements.begin(), elements.end(), [](auto x) { return x != 0; });
  });
}

bool ArrayData::same_bytes(const ArrayData& other) const {
  return home_ == other.home_ && (home_ ? same_box(other) : *this == other);
}

bool operator==(const ArrayData& a, const ArrayData& b) {
  if (!a.same_box(b) || a.elem_ != b.elem_) return false;
  return (a.home_ && a.home_ == b.home_) || a.planes() == b.planes();
}

}  // namespace sorvel::value
