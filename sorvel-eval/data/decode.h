// Stored numbers of any width and byte order, turned into planes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "sorvel-eval/vocabulary.h"

namespace sorvel_eval::data {

/// How one stored number lies in its bytes.
struct ElementForm {
  enum class Kind : std::uint8_t {
    Float,  ///< Four bytes are a binary32, any other width a binary64.
    Signed,
    Unsigned,
    Bool,  ///< True unless every byte is zero.
  };

  Kind kind;
  std::size_t width;  ///< In bytes, from 1 to 8.
  bool big_endian = false;

  Leaf leaf() const;

  /// A float keeps its stored width, whatever the compute width is.
  num::Width float_width() const;
  PlaneKind plane_kind() const;

  /// Whether the stored bytes are already the elements of the plane.
  bool is_native() const;
};

/// An empty plane for `leaf`, with room for `capacity` samples. A Real leaf is single only when
/// `width` says so: the thread's compute width plays no part.
Plane plane_of(Leaf leaf, num::Width width, std::size_t capacity);

std::span<std::byte> writable_bytes(Plane& plane);

/// Appends the element that `bytes` hold to `plane`, converted to the plane's kind as `Plane`
/// converts elements, except that an unsigned one reaches a float plane through its own value and
/// an integer plane with its bits kept (from 2⁶³ up it turns negative). With fewer than the form's
/// width of bytes `available` it appends nothing and answers false.
bool decode(ElementForm form, const std::byte* bytes, std::size_t available, Plane& plane);

/// Appends `count` elements that lie `stride` bytes apart, unaligned, each as `decode` would. The
/// bytes must hold them all.
void decode_each(ElementForm form, const std::byte* stored, std::size_t stride, std::size_t count,
                 Plane& plane);

/// The first sample of `plane` as a plain Real, Int or Bool; a single float is widened.
Value scalar(const Plane& plane);

struct Overflow {
  std::size_t element;
  std::uint64_t value;
};

/// The first element of a decoded plane that was too large for an Int.
std::optional<Overflow> first_overflow(ElementForm form, const Plane& plane);

/// The allocation rule for stored shapes; it answers the number of sites.
Result<std::size_t> checked_shape(std::span<const std::size_t> shape, const Elem& fiber);

}  // namespace sorvel_eval::data
