// Planes: the typed columns in which fields keep their sites, and every conversion between them.
//
// A float reads as an integer toward zero, saturating, with NaN as 0, and as a truth when it is not
// zero, so NaN is true. An integer reaches a `float` through a `double`.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/checked.h"
#include "base/small_vector.h"
#include "sorvel/value/elem.h"
#include "sorvel/value/num.h"
#include "sorvel/value/shared.h"

namespace sorvel::value {

enum class PlaneKind : std::uint8_t {
  F64,   ///< `double`
  F32,   ///< `float`
  I64,   ///< `std::int64_t`
  Bool,  ///< `std::uint8_t`, 0 or 1
};

template <class T>
concept Element = std::is_same_v<T, double> || std::is_same_v<T, float> ||
    std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint8_t>;

template <Element T>
inline constexpr PlaneKind kind_of = std::is_same_v<T, double>         ? PlaneKind::F64
                                     : std::is_same_v<T, float>        ? PlaneKind::F32
                                     : std::is_same_v<T, std::int64_t> ? PlaneKind::I64
                                                                       : PlaneKind::Bool;

constexpr std::size_t element_bytes(PlaneKind kind) {
  return kind == PlaneKind::Bool ? 1 : kind == PlaneKind::F32 ? 4 : 8;
}

/// The kind in which `leaf` is built at `width`.
inline PlaneKind plane_kind(Leaf leaf, num::Width width = num::COMPUTE) {
  if (leaf == Leaf::Real) return num::is_single(width) ? PlaneKind::F32 : PlaneKind::F64;
  return leaf == Leaf::Int ? PlaneKind::I64 : PlaneKind::Bool;
}

/// Calls `use(T{})` with the element type of `kind`.
template <class Use>
decltype(auto) with_element(PlaneKind kind, Use&& use) {
  switch (kind) {
    case PlaneKind::F64: return use(double{});
    case PlaneKind::F32: return use(float{});
    case PlaneKind::I64: return use(std::int64_t{});
    case PlaneKind::Bool: return use(std::uint8_t{});
  }
  __builtin_unreachable();
}

/// An element of one kind of plane as an element of another.
template <Element To, Element From>
constexpr To convert(From x) {
  if constexpr (std::is_same_v<To, std::uint8_t>) {
    return x != 0;
  } else if constexpr (std::is_integral_v<To> && std::is_floating_point_v<From>) {
    return base::saturating_cast<To>(x);
  } else if constexpr (std::is_floating_point_v<To>) {
    return static_cast<To>(static_cast<double>(x));
  } else {
    return x;
  }
}

/// One leaf of one site.
class Sample {
 public:
  /// The Real 0.
  constexpr Sample() : real_(0) {}

  static constexpr Sample real(double x) { return Sample(x); }
  static constexpr Sample integer(std::int64_t n) { return Sample(Leaf::Int, n); }
  static constexpr Sample boolean(bool truth) { return Sample(Leaf::Bool, truth); }

  constexpr Leaf leaf() const { return leaf_; }

  /// Each of these converts a sample of any leaf.
  template <Element T>
  constexpr T as() const {
    return leaf_ == Leaf::Real ? convert<T>(real_) : convert<T>(integer_);
  }
  constexpr double as_real() const { return as<double>(); }
  constexpr std::int64_t as_int() const { return as<std::int64_t>(); }
  constexpr bool as_bool() const { return as<std::uint8_t>(); }

  friend constexpr bool operator==(Sample a, Sample b) {
    if (a.leaf_ != b.leaf_) return false;
    return a.leaf_ == Leaf::Real ? a.real_ == b.real_ : a.integer_ == b.integer_;
  }

 private:
  constexpr explicit Sample(double x) : real_(x) {}
  constexpr Sample(Leaf leaf, std::int64_t n) : leaf_(leaf), integer_(n) {}

  Leaf leaf_ = Leaf::Real;
  union {
    double real_;
    std::int64_t integer_;
  };
};

/// A handle of two words to a shared column, so a copy shares the elements. A single element lies
/// in the handle itself: a span of the elements is good only while that very handle stays put.
///
/// Positions are the caller's to keep in range, and sizes that a document chose must have passed
/// the allocation rule (see `checked_sites`).
class Plane {
 public:
  /// An empty F64 plane.
  Plane() = default;
  Plane(const Plane& other) : storage_(other.storage_), layout_(other.layout_) {
    if (layout_.buffered()) storage_.buffer->retain();
  }
  Plane(Plane&& other) noexcept
      : storage_(other.storage_), layout_(std::exchange(other.layout_, {})) {}
  Plane& operator=(Plane other) noexcept {
    std::swap(storage_, other.storage_);
    std::swap(layout_, other.layout_);
    return *this;
  }
  ~Plane() {
    if (layout_.buffered() && storage_.buffer->release()) storage_.buffer->destroy(storage_.buffer);
  }

  /// `size` elements that the caller must all write, through `writable`, before anything reads.
  static Plane uninitialized(PlaneKind kind, std::size_t size) {
    Plane plane;
    plane.layout_ = {kind, false, 0};
    if (size > 1) plane.reserve(size);
    plane.layout_.lengthen(size);
    return plane;
  }

  template <Element T>
  static Plane uninitialized(std::size_t size) {
    return uninitialized(kind_of<T>, size);
  }

  template <Element T>
  static Plane single(T element) {
    Plane plane = uninitialized<T>(1);
    plane.writable<T>()[0] = element;
    return plane;
  }

  /// `size` times `sample`, converted to `kind`.
  static Plane filled(PlaneKind kind, std::size_t size, Sample sample);
  static Plane zeros(PlaneKind kind, std::size_t size) { return filled(kind, size, Sample()); }

  /// No elements yet, and room for `capacity`. A Real leaf follows the compute width.
  static Plane empty(Leaf leaf, std::size_t capacity);

  template <Element T>
  static Plane copy_of(std::span<const T> elements);

  /// Takes over the vector's memory.
  template <Element T>
  static Plane of(std::vector<T> elements);

  /// A plane that lies in someone else's memory, which must stay as it is until `release` is
  /// called: once, on whichever thread drops the last handle. Such a plane is never written.
  static Plane adopt(PlaneKind kind, const void* elements, std::size_t size,
                     std::move_only_function<void()> release);

  /// `values` converted to the leaf's kind. An F64 plane takes over the vector's memory.
  static Plane reals(Leaf leaf, num::Width width, std::vector<double> values);
  static Plane from_reals(Leaf leaf, std::vector<double> values);

  /// The `count` samples at `offset`, `offset + stride`, …, converted to the leaf's kind.
  static Plane gather(Leaf leaf, std::span<const double> samples, std::size_t count,
                      std::size_t stride, std::size_t offset);

  PlaneKind kind() const { return layout_.kind(); }
  std::size_t size() const { return layout_.size(); }
  std::size_t bytes() const { return size() * element_bytes(kind()); }
  const void* data() const { return layout_.buffered() ? storage_.buffer->elements : &storage_; }

  template <Element T>
  bool holds() const {
    return kind() == kind_of<T>;
  }

  /// `T` must be the plane's own element type.
  template <Element T>
  std::span<const T> elements() const {
    assert(holds<T>());
    return {static_cast<const T*>(data()), size()};
  }

  /// Calls `use` with the span of the elements in their own type.
  template <class Use>
  decltype(auto) visit(Use&& use) const {
    return with_element(kind(), [&]<class T>(T) -> decltype(auto) { return use(elements<T>()); });
  }

  /// Whether a write would be seen by this handle alone, and so needs no copy.
  bool is_unique() const {
    return !layout_.buffered() || (storage_.buffer->is_unique() && !storage_.buffer->adopted);
  }

  /// Whether no other handle holds its elements, even where they lie in someone else's memory.
  bool is_sole_handle() const { return !layout_.buffered() || storage_.buffer->is_unique(); }

  /// The elements for writing. Unless `is_unique`, this handle first gets a copy of its own.
  template <Element T>
  std::span<T> writable() {
    assert(holds<T>());
    if (!is_unique()) reallocate(size());
    return {static_cast<T*>(const_cast<void*>(data())), size()};
  }

  /// Element `i` of a plane of any kind, converted.
  template <Element T>
  T at(std::size_t i) const {
    assert(i < size());
    return visit([i](auto elements) { return convert<T>(elements[i]); });
  }
  double real(std::size_t i) const { return at<double>(i); }
  std::int64_t integer(std::size_t i) const { return at<std::int64_t>(i); }
  bool truth(std::size_t i) const { return at<std::uint8_t>(i); }

  Sample sample(std::size_t i) const {
    if (kind() == PlaneKind::I64) return Sample::integer(integer(i));
    return kind() == PlaneKind::Bool ? Sample::boolean(truth(i)) : Sample::real(real(i));
  }

  /// The same elements in another kind; a plane of that kind already is shared, not copied.
  Plane converted(PlaneKind to) const;
  Plane floats() const { return converted(PlaneKind::F32); }

  /// The elements at `positions`, in that order.
  Plane take(std::span<const std::size_t> positions) const;

  /// A copy of the `count` elements from `first` on.
  Plane slice(std::size_t first, std::size_t count) const;

  /// Element `i`, `count` times.
  Plane repeat(std::size_t i, std::size_t count) const;

  /// These convert to this plane's kind, and first give a shared handle a copy of its own.
  void set(std::size_t i, Sample sample) {
    with_element(kind(), [&]<class T>(T) { writable<T>()[i] = sample.as<T>(); });
  }
  void push(Sample sample) {
    if (size() == capacity() || !is_unique()) reallocate(2 * size() + 1);
    void* own = const_cast<void*>(data());
    with_element(kind(), [&]<class T>(T) { static_cast<T*>(own)[size()] = sample.as<T>(); });
    layout_.lengthen(1);
  }
  void extend_from(const Plane& other);

  /// Makes room for `count` elements in all.
  void reserve(std::size_t count) {
    if (count > capacity()) reallocate(count);
  }

  /// The same kind and equal elements; floats compare as numbers.
  friend bool operator==(const Plane& a, const Plane& b);

 private:
  struct alignas(std::max_align_t) Buffer : Counted {
    void* elements = nullptr;
    std::size_t capacity = 0;
    bool adopted = false;
    void (*destroy)(Buffer*) = nullptr;
  };

  union Storage {
    Buffer* buffer;
    std::byte element[8];
  };

  /// Packed by hand: bit-fields are stored piecemeal, which stalls the next load of the word.
  class Layout {
   public:
    Layout() : bits_(0) {}
    Layout(PlaneKind kind, bool buffered, std::size_t size)
        : bits_(size << 3 | std::size_t(buffered) << 2 | std::size_t(kind)) {}

    PlaneKind kind() const { return static_cast<PlaneKind>(bits_ & 3); }
    bool buffered() const { return bits_ & 4; }
    std::size_t size() const { return bits_ >> 3; }
    void lengthen(std::size_t count) { bits_ += count << 3; }

   private:
    std::size_t bits_;
  };

  /// A plane over `owner`'s memory, which it keeps until the last handle goes.
  template <class Owner>
  static Plane over(Owner owner, PlaneKind kind, const void* elements, std::size_t size);

  std::size_t capacity() const { return layout_.buffered() ? storage_.buffer->capacity : 1; }

  /// Moves the elements to a buffer of this handle's own, with room for `count`.
  void reallocate(std::size_t count);

  Storage storage_{};
  Layout layout_{};
};

/// The planes of one field, in leaf order.
using Planes = base::SmallVector<Plane, 4>;

/// `function` of every element, as a Real plane at the compute width. An operand handed over as
/// its sole owner is computed in place.
Plane un(num::Un function, Plane x);

/// The operands have one size, or one of them has a single element that stands for all.
Plane bi(num::Bi function, const Plane& a, const Plane& b);

}  // namespace sorvel::value
