#include "sorvel-eval/data/decode.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace sorvel_eval::data {
namespace {

static_assert(std::endian::native == std::endian::little);

using Kind = ElementForm::Kind;

template <class Word, class Store>
void for_each_word(const std::byte* stored, std::size_t stride, std::size_t count, bool big_endian,
                   Store store) {
  for (std::size_t i = 0; i < count; ++i) {
    Word word;
    std::memcpy(&word, stored + i * stride, sizeof word);
    store(i, big_endian ? std::byteswap(word) : word);
  }
}

template <class Word>
void decode_words(ElementForm form, const std::byte* stored, std::size_t stride, std::size_t count,
                  std::byte* elements) {
  auto store_as = [&](auto convert) {
    for_each_word<Word>(stored, stride, count, form.big_endian, [&](std::size_t i, Word word) {
      auto element = convert(word);
      std::memcpy(elements + i * sizeof element, &element, sizeof element);
    });
  };
  switch (form.kind) {
    case Kind::Float: return store_as([](Word bits) { return bits; });
    case Kind::Signed:
      return store_as([](Word bits) -> std::int64_t { return std::make_signed_t<Word>(bits); });
    case Kind::Unsigned: return store_as([](Word bits) -> std::uint64_t { return bits; });
    case Kind::Bool: return store_as([](Word bits) -> std::uint8_t { return bits != 0; });
  }
}

}  // namespace

Leaf ElementForm::leaf() const {
  return kind == Kind::Float ? Leaf::Real : kind == Kind::Bool ? Leaf::Bool : Leaf::Int;
}

PlaneKind ElementForm::plane_kind() const {
  return value::plane_kind(leaf(), width == 4 ? num::Width::F32 : num::Width::F64);
}

bool ElementForm::is_native() const {
  return !big_endian && kind != Kind::Bool && width == value::element_bytes(plane_kind());
}

std::span<std::byte> writable_bytes(Plane& plane) {
  return value::with_element(plane.kind(), [&]<class T>(T) -> std::span<std::byte> {
    return std::as_writable_bytes(plane.writable<T>());
  });
}

void decode(ElementForm form, const std::byte* stored, std::size_t stride, std::size_t count,
            Plane& plane, std::size_t first) {
  std::byte* elements = writable_bytes(plane).data() + first * value::element_bytes(plane.kind());
  switch (form.width) {
    case 1: return decode_words<std::uint8_t>(form, stored, stride, count, elements);
    case 2: return decode_words<std::uint16_t>(form, stored, stride, count, elements);
    case 4: return decode_words<std::uint32_t>(form, stored, stride, count, elements);
    default: return decode_words<std::uint64_t>(form, stored, stride, count, elements);
  }
}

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
