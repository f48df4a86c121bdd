#include "sorvel/value/plane.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace sorvel::value {
namespace {

/// A plane of `kind` whose element i is `element(i)`, converted.
template <class ElementAt>
Plane generated(PlaneKind kind, std::size_t size, ElementAt element) {
  Plane plane = Plane::uninitialized(kind, size);
  with_element(kind, [&]<class T>(T) {
    T* out = plane.writable<T>().data();
    for (std::size_t i = 0; i < size; ++i) out[i] = convert<T>(element(i));
  });
  return plane;
}

/// Faulting in a large plane by small pages takes longer than computing it.
void prefer_huge_pages(void* memory, std::size_t bytes) {
  constexpr std::size_t huge_page = std::size_t{2} << 20;
  if (bytes < 2 * huge_page) return;
  std::align(huge_page, 0, memory, bytes);
  madvise(memory, bytes / huge_page * huge_page, MADV_HUGEPAGE);
}

/// Calls back when it is destroyed.
class Lease {
 public:
  explicit Lease(std::move_only_function<void()> release) : release_(std::move(release)) {}
  Lease(Lease&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
  ~Lease() {
    if (release_) release_();
  }

 private:
  std::move_only_function<void()> release_;
};

}  // namespace

template <class Owner>
Plane Plane::over(Owner owner, PlaneKind kind, const void* elements, std::size_t size) {
  struct Owning : Buffer {
    Owner owner;
  };
  auto* buffer = new Owning{{}, std::move(owner)};
  buffer->elements = const_cast<void*>(elements);
  buffer->capacity = size;
  buffer->destroy = [](Buffer* dying) { delete static_cast<Owning*>(dying); };

  Plane plane;
  plane.storage_.buffer = buffer;
  plane.layout_ = {kind, true, size};
  return plane;
}

void Plane::reallocate(std::size_t count) {
  Plane moved;
  moved.layout_ = {kind(), false, size()};
  if (count > 1) {
    // The elements follow the head in one allocation.
    std::size_t room = base::saturating_mul(count, element_bytes(kind()));
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.PlacementNew): a saturated size fails before this
    auto* buffer = new (::operator new(base::saturating_add(sizeof(Buffer), room))) Buffer;
    buffer->elements = buffer + 1;
    prefer_huge_pages(buffer->elements, room);
    buffer->capacity = count;
    buffer->destroy = [](Buffer* dying) { ::operator delete(dying); };
    moved.storage_.buffer = buffer;
    moved.layout_ = {kind(), true, size()};
  }
  if (size() > 0) std::memcpy(const_cast<void*>(moved.data()), data(), bytes());
  *this = std::move(moved);
}

Plane Plane::filled(PlaneKind kind, std::size_t size, Sample sample) {
  Plane plane = uninitialized(kind, size);
  with_element(kind,
               [&]<class T>(T) { std::fill_n(plane.writable<T>().data(), size, sample.as<T>()); });
  return plane;
}

Plane Plane::empty(Leaf leaf, std::size_t capacity) {
  Plane plane = uninitialized(plane_kind(leaf), 0);
  plane.reserve(capacity);
  return plane;
}

template <Element T>
Plane Plane::copy_of(std::span<const T> elements) {
  Plane plane = uninitialized<T>(elements.size());
  std::copy_n(elements.data(), elements.size(), plane.writable<T>().data());
  return plane;
}

template <Element T>
Plane Plane::of(std::vector<T> elements) {
  std::span<const T> memory = elements;
  if (memory.size() <= 1) return copy_of(memory);
  return over(std::move(elements), kind_of<T>, memory.data(), memory.size());
}

template Plane Plane::copy_of(std::span<const double>);
template Plane Plane::copy_of(std::span<const float>);
template Plane Plane::copy_of(std::span<const std::int64_t>);
template Plane Plane::copy_of(std::span<const std::uint8_t>);
template Plane Plane::of(std::vector<double>);
template Plane Plane::of(std::vector<float>);
template Plane Plane::of(std::vector<std::int64_t>);
template Plane Plane::of(std::vector<std::uint8_t>);

Plane Plane::adopt(PlaneKind kind, const void* elements, std::size_t size,
                   std::move_only_function<void()> release) {
  Plane plane = over(Lease(std::move(release)), kind, elements, size);
  plane.storage_.buffer->adopted = true;
  return plane;
}

Plane Plane::reals(Leaf leaf, num::Width width, std::vector<double> values) {
  return of(std::move(values)).converted(plane_kind(leaf, width));
}

Plane Plane::from_reals(Leaf leaf, std::vector<double> values) {
  return reals(leaf, num::COMPUTE, std::move(values));
}

Plane Plane::gather(Leaf leaf, std::span<const double> samples, std::size_t count,
                    std::size_t stride, std::size_t offset) {
  return generated(plane_kind(leaf), count,
                   [=](std::size_t i) { return samples[i * stride + offset]; });
}

Plane Plane::converted(PlaneKind to) const {
  if (to == kind()) return *this;
  return visit([to](auto elements) {
    return generated(to, elements.size(), [elements](std::size_t i) { return elements[i]; });
  });
}

Plane Plane::take(std::span<const std::size_t> positions) const {
  return visit([positions]<class T>(std::span<const T> elements) {
    Plane taken = uninitialized<T>(positions.size());
    T* out = taken.writable<T>().data();
    for (std::size_t position : positions) *out++ = elements[position];
    return taken;
  });
}

Plane Plane::slice(std::size_t first, std::size_t count) const {
  return visit([=](auto elements) { return copy_of(elements.subspan(first, count)); });
}

Plane Plane::repeat(std::size_t i, std::size_t count) const {
  return filled(kind(), count, sample(i));
}

void Plane::extend_from(const Plane& other) {
  Plane tail = other.converted(kind());
  if (tail.size() == 0) return;
  std::size_t total = size() + tail.size();
  if (total > capacity() || !is_unique()) reallocate(std::max(total, 2 * size()));
  auto* end = static_cast<std::byte*>(const_cast<void*>(data())) + bytes();
  std::memcpy(end, tail.data(), tail.bytes());
  layout_.lengthen(tail.size());
}

bool operator==(const Plane& a, const Plane& b) {
  if (a.kind() != b.kind() || a.size() != b.size()) return false;
  return a.visit([&b]<class T>(std::span<const T> elements) {
    return std::equal(elements.begin(), elements.end(), b.elements<T>().begin());
  });
}

Plane un(num::Un function, Plane x) {
  return num::at_width([&]<class T>(T) {
    if (!x.holds<T>()) x = x.converted(kind_of<T>);
    if (x.is_unique()) {
      num::un(function, x.elements<T>(), x.writable<T>());
      return std::move(x);
    }
    Plane result = Plane::uninitialized<T>(x.size());
    num::un(function, x.elements<T>(), result.writable<T>());
    return result;
  });
}

Plane bi(num::Bi function, const Plane& a, const Plane& b) {
  return num::at_width([&]<class T>(T) {
    Plane left = a.converted(kind_of<T>);
    Plane right = b.converted(kind_of<T>);
    Plane result = Plane::uninitialized<T>(a.size() == 1 ? b.size() : a.size());
    num::bi(function, left.elements<T>(), right.elements<T>(), result.writable<T>());
    return result;
  });
}

}  // namespace sorvel::value
