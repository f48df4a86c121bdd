#include "sorvel-eval/data/decode.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace sorvel_eval::data {
namespace {

// The stored bytes of a native form are taken as they lie.
static_assert(std::endian::native == std::endian::little);

using Kind = ElementForm::Kind;

/// Stands for a width other than 1, 2, 4 and 8 bytes.
struct OddWidth {};

/// The bytes in the low end of a word, the first of them lowest unless they are big-endian.
template <class Word>
std::uint64_t word_of(ElementForm form, const std::byte* bytes) {
  if constexpr (std::is_same_v<Word, OddWidth>) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < form.width; ++i) {
      std::size_t at = form.big_endian ? form.width - 1 - i : i;
      word |= std::uint64_t(bytes[at]) << 8 * i;
    }
    return word;
  } else {
    Word word;
    std::memcpy(&word, bytes, sizeof word);
    return form.big_endian ? std::byteswap(word) : word;
  }
}

std::int64_t sign_extended(std::uint64_t word, std::size_t width) {
  std::size_t unused = 64 - 8 * width;
  return std::int64_t(word << unused) >> unused;
}

/// Converts as planes convert, but an unsigned word reaches a float through its own value.
template <value::Element T>
T element_of(ElementForm form, std::uint64_t word) {
  switch (form.kind) {
    case Kind::Float:
      if (form.width == 4) return value::convert<T>(std::bit_cast<float>(std::uint32_t(word)));
      return value::convert<T>(std::bit_cast<double>(word));
    case Kind::Signed: return value::convert<T>(sign_extended(word, form.width));
    case Kind::Unsigned:
      if constexpr (std::is_floating_point_v<T>) return value::convert<T>(double(word));
      return value::convert<T>(std::int64_t(word));
    case Kind::Bool: return value::convert<T>(std::uint8_t(word != 0));
  }
  __builtin_unreachable();
}

template <class Word, value::Element T>
void fill(ElementForm form, const std::byte* stored, std::size_t stride, std::span<T> elements) {
  for (std::size_t i = 0; i < elements.size(); ++i) {
    elements[i] = element_of<T>(form, word_of<Word>(form, stored + i * stride));
  }
}

}  // namespace

Leaf ElementForm::leaf() const {
  return kind == Kind::Float ? Leaf::Real : kind == Kind::Bool ? Leaf::Bool : Leaf::Int;
}

num::Width ElementForm::float_width() const {
  return kind == Kind::Float && width == 4 ? num::Width::F32 : num::Width::F64;
}

PlaneKind ElementForm::plane_kind() const { return value::plane_kind(leaf(), float_width()); }

bool ElementForm::is_native() const {
  return !big_endian && kind != Kind::Bool && width == value::element_bytes(plane_kind());
}

Plane plane_of(Leaf leaf, num::Width width, std::size_t capacity) {
  Plane plane = Plane::uninitialized(value::plane_kind(leaf, width), 0);
  plane.reserve(capacity);
  return plane;
}

std::span<std::byte> writable_bytes(Plane& plane) {
  return value::with_element(plane.kind(), [&]<class T>(T) -> std::span<std::byte> {
    return std::as_writable_bytes(plane.writable<T>());
  });
}

void decode_each(ElementForm form, const std::byte* stored, std::size_t stride, std::size_t count,
                 Plane& plane) {
  Plane decoded = Plane::uninitialized(plane.kind(), count);
  value::with_element(plane.kind(), [&]<class T>(T) {
    std::span<T> elements = decoded.writable<T>();
    switch (form.width) {
      case 1: return fill<std::uint8_t>(form, stored, stride, elements);
      case 2: return fill<std::uint16_t>(form, stored, stride, elements);
      case 4: return fill<std::uint32_t>(form, stored, stride, elements);
      case 8: return fill<std::uint64_t>(form, stored, stride, elements);
      default: return fill<OddWidth>(form, stored, stride, elements);
    }
  });
  plane.extend_from(decoded);
}

bool decode(ElementForm form, const std::byte* bytes, std::size_t available, Plane& plane) {
  if (available < form.width) return false;
  decode_each(form, bytes, form.width, 1, plane);
  return true;
}

Value scalar(const Plane& plane) { return Value::scalar(plane.sample(0)); }

std::optional<Overflow> first_overflow(ElementForm form, const Plane& plane) {
  if (form.kind != Kind::Unsigned || form.width < 8) return std::nullopt;
  std::span<const std::int64_t> elements = plane.elements<std::int64_t>();
  auto wrapped = std::ranges::find_if(elements, [](std::int64_t n) { return n < 0; });
  if (wrapped == elements.end()) return std::nullopt;
  return Overflow{std::size_t(wrapped - elements.begin()), std::uint64_t(*wrapped)};
}

Result<std::size_t> checked_shape(std::span<const std::size_t> shape, const Elem& fiber) {
  for (std::size_t length : shape) {
    if (length > INT64_MAX) {
      return base::fail("the length of an axis must fit an Int; this array has one of {}", length);
    }
  }
  return value::checked_sites(shape, fiber, "this array");
}

}  // namespace sorvel_eval::data
