// Stored numbers of any width and byte order, turned into planes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "sorvel-eval/vocabulary.h"

namespace sorvel_eval::data {

struct ElementForm {
  enum class Kind : std::uint8_t {
    Float,
    Signed,
    Unsigned,
    Bool,  ///< True unless every byte is zero.
  };

  Kind kind;
  std::size_t width;  ///< In bytes: 4 or 8 for a float, else 1, 2, 4 or 8.
  bool big_endian = false;

  Leaf leaf() const;

  /// A float keeps its stored width, whatever the compute width is.
  PlaneKind plane_kind() const;

  /// Whether the stored bytes are already the elements of the plane.
  bool is_native() const;
};

/// A plane of `count` elements for `form`, all still to be written.
inline Plane plane_of(ElementForm form, std::size_t count) {
  return Plane::uninitialized(form.plane_kind(), count);
}

std::span<std::byte> writable_bytes(Plane& plane);

/// Fills the `count` elements of `plane` from `first` on, from stored ones that lie `stride` bytes
/// apart and need not be aligned. An unsigned one from 2⁶³ up keeps its bits.
void decode(ElementForm form, const std::byte* stored, std::size_t stride, std::size_t count,
            Plane& plane, std::size_t first = 0);

struct Overflow {
  std::size_t element;
  std::uint64_t value;
};

/// The first element of a decoded plane that was too large for an Int.
std::optional<Overflow> first_overflow(ElementForm form, const Plane& plane);

/// The allocation rule for stored shapes; it answers the number of sites.
Result<std::size_t> checked_shape(std::span<const std::size_t> shape, const Elem& fiber);

}  // namespace sorvel_eval::data
