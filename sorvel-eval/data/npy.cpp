#include "sorvel-eval/data/npy.h"

#include <algorithm>
#include <bit>
#include <charconv>

#include "base/text.h"
#include "base/utf8.h"
#include "sorvel-eval/data/decode.h"

namespace sorvel_eval::data::npy {
namespace {

using Kind = ElementForm::Kind;

constexpr std::size_t version_at = 6;
constexpr std::size_t header_length_at = 8;
constexpr std::size_t elements_per_block = 1 << 14;

struct Header {
  std::string text;  ///< A dictionary, in Python's notation.
  std::size_t end;
};

Result<Header> read_header(std::size_t size, Fetch fetch) {
  constexpr std::string_view too_short = "the .npy file is shorter than its own header";
  if (size < header_length_at + 2) return base::Failure(too_short);
  std::uint8_t version = 0;
  TRY(fetch(version_at, std::as_writable_bytes(std::span(&version, 1))));
  if (version < 1 || version > 3) {
    return base::fail("a .npy file must be version 1, 2 or 3; the file is version {}", version);
  }
  std::size_t length_bytes = version == 1 ? 2 : 4;
  std::size_t start = header_length_at + length_bytes;
  if (size < start) return base::Failure(too_short);
  std::uint32_t length = 0;
  TRY(fetch(header_length_at, std::as_writable_bytes(std::span(&length, 1)).first(length_bytes)));
  if (length > size - start) return base::fail("the .npy header runs past the end of the file");

  std::string text(length, '\0');
  TRY(fetch(start, std::as_writable_bytes(std::span(text))));
  if (!base::utf8::is_valid(text)) return base::fail("the .npy header is not UTF-8");
  return Header{std::move(text), start + length};
}

std::optional<std::size_t> whole_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::size_t number = 0;
  auto [end, error] = std::from_chars(text.begin(), text.end(), number);
  if (error != std::errc() || end != text.end()) return std::nullopt;
  return number;
}

Result<std::string_view> field(std::string_view header, std::string_view key) {
  std::string quoted = base::format("'{}'", key);
  std::size_t at = header.find(quoted);
  if (at == header.npos) return base::fail("the .npy header has no `{}`", key);
  std::string_view rest = base::trim_start(header.substr(at + quoted.size()));
  if (!rest.starts_with(':')) return base::fail("the .npy header's `{}` has no value", key);
  rest = base::trim_start(rest.substr(1));
  if (!rest.starts_with('\'')) return base::trim(rest.substr(0, rest.find(',')));
  std::size_t close = rest.find('\'', 1);
  return close == rest.npos ? "" : rest.substr(1, close - 1);
}

Result<ElementForm> element_form(std::string_view descr) {
  if (descr.empty()) return base::fail("the .npy header's dtype is empty");
  std::string_view type = descr.substr(std::string_view("<=>|").contains(descr[0]) ? 1 : 0);
  if (type.empty()) return base::fail("the .npy dtype names no kind");
  if (descr[0] == '>') {
    return base::fail("a .npy dtype must be little-endian; `{}` is big-endian", descr);
  }
  std::size_t width = whole_number(type.substr(1)).value_or(0);
  if (width <= 8 && std::has_single_bit(width)) {
    if (type[0] == 'f' && width >= 4) return ElementForm{Kind::Float, width};
    if (type[0] == 'i') return ElementForm{Kind::Signed, width};
    if (type[0] == 'u') return ElementForm{Kind::Unsigned, width};
    if (type[0] == 'b' && width == 1) return ElementForm{Kind::Bool, width};
  }
  return base::fail("a .npy dtype must be one of f4 f8 i1…i8 u1…u8 b1; the file's dtype is `{}`",
                    descr);
}

Result<Shape> shape(std::string_view header) {
  std::size_t key = header.find("'shape'");
  if (key == header.npos) return base::fail("the .npy header has no shape");
  std::size_t open = header.find('(', key);
  std::size_t close = header.find(')', open);
  if (close == header.npos) return base::fail("the .npy shape is not a tuple");
  Shape lengths;
  for (std::string_view piece : base::split(header.substr(open + 1, close - open - 1), ",")) {
    piece = base::trim(piece);
    if (piece.empty()) continue;
    std::optional<std::size_t> length = whole_number(piece);
    if (!length) {
      return base::fail("a .npy shape must be a tuple of whole numbers; the shape has `{}`", piece);
    }
    lengths.push_back(*length);
  }
  return lengths;
}

Result<Plane> read_elements(ElementForm form, std::size_t count, std::size_t start, Fetch fetch) {
  if (form.is_native()) {
    Plane plane = Plane::uninitialized(form.plane_kind(), count);
    TRY(fetch(start, writable_bytes(plane)));
    return plane;
  }
  Plane plane = plane_of(form.leaf(), form.float_width(), count);
  std::vector<std::byte> block;
  for (std::size_t first = 0; first < count; first += elements_per_block) {
    std::size_t taken = std::min(elements_per_block, count - first);
    block.resize(taken * form.width);
    TRY(fetch(start + first * form.width, block));
    decode_each(form, block.data(), form.width, taken, plane);
  }
  return plane;
}

}  // namespace

Result<Value> read_npy(std::size_t size, Fetch fetch) {
  Header header = TRY(read_header(size, fetch));
  ElementForm form = TRY(element_form(TRY(field(header.text, "descr"))));
  if (TRY(field(header.text, "fortran_order")).starts_with('T')) {
    return base::fail(
        "a .npy file must be C-ordered; the file is Fortran-ordered — use `np.ascontiguousarray` "
        "to write a C-ordered one");
  }
  Shape lengths = TRY(shape(header.text));
  Elem fiber = Elem::of(form.leaf());

  // A need that overflows is left to the allocation rule.
  std::size_t needed = base::saturating_mul(value::site_count(lengths), form.width);
  if (needed > size - header.end && needed != SIZE_MAX) {
    return base::fail("the .npy shape requires {} byte(s) of data; the file has {}", needed,
                      size - header.end);
  }
  std::size_t count = TRY(checked_shape(lengths, fiber));
  Plane plane = TRY(read_elements(form, count, header.end, fetch));
  if (std::optional<Overflow> overflow = first_overflow(form, plane)) {
    return base::fail(
        "an Int carries whole numbers through {}; element {} of this unsigned array holds {}",
        INT64_MAX, overflow->element, overflow->value);
  }
  if (lengths.empty()) return scalar(plane);
  return Value::array(ArrayData::from_planes(std::move(lengths), fiber, {std::move(plane)}));
}

Result<Value> read_npy(std::string_view bytes) {
  return read_npy(bytes.size(), [&](std::size_t offset, std::span<std::byte> into) -> Result<> {
    std::ranges::copy(std::as_bytes(std::span(bytes)).subspan(offset, into.size()), into.begin());
    return {};
  });
}

}  // namespace sorvel_eval::data::npy
