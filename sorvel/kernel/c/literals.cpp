#include "sorvel/kernel/c/literals.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "base/format.h"
#include "base/text.h"

namespace sorvel::kernel::c {
namespace {

/// Eighteen digits, and an exponent with no plus sign or leading zero.
std::string scientific(double value) {
  char buffer[32];
  char* end = std::to_chars(buffer, std::end(buffer), value, std::chars_format::scientific, 17).ptr;
  std::string_view text(buffer, end);
  std::size_t e = text.find('e');
  return base::format("{}e{}", text.substr(0, e), *base::parse_int(text.substr(e + 1)));
}

/// A compiler rounds the digits straight to a float. That differs from rounding the double when the
/// double lies halfway between two floats, and it warns when the number leaves the floats' range.
bool reads_back_as_float(double value) {
  std::string digits = scientific(value);
  float read = 0;
  auto result = std::from_chars(digits.data(), digits.data() + digits.size(), read);
  return result.ec == std::errc() && read == static_cast<float>(value);
}

}  // namespace

std::string c_int(std::int64_t value) {
  if (value == std::numeric_limits<std::int64_t>::min()) return "(-9223372036854775807LL - 1LL)";
  return base::format("{}{}", value, std::in_range<std::int32_t>(value) ? "" : "LL");
}

std::string c_lit(double value, spec::Width width) {
  bool single = width == spec::Width::F32;
  std::string_view suffix = single ? "f" : "";
  if (std::isnan(value)) return base::format("(0.0{0} / 0.0{0})", suffix);
  if (single && std::isfinite(value) && !reads_back_as_float(value)) {
    value = static_cast<float>(value);
  }
  if (std::isinf(value)) return value > 0 ? "INFINITY" : "-INFINITY";
  return scientific(value) += suffix;
}

std::string c_string(std::string_view text) {
  std::string literal = "\"";
  char previous = 0;
  for (char byte : text) {
    auto code = static_cast<unsigned char>(byte);
    if (byte == '\n') {
      literal += "\\n";
    } else if (code < 0x20 || code == 0x7F) {
      base::append(literal, "\\{:03o}", code);
    } else {
      bool could_open_trigraph = byte == '?' && previous == '?';
      if (byte == '\\' || byte == '"' || could_open_trigraph) literal += '\\';
      literal += byte;
    }
    previous = byte;
  }
  return literal += '"';
}

}  // namespace sorvel::kernel::c
