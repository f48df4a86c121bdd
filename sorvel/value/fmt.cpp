#include "sorvel/value/fmt.h"

#include <array>
#include <charconv>
#include <cmath>

#include "base/result.h"
#include "base/text.h"

namespace sorvel::fmt {
namespace {

/// `std::to_chars` in our spelling of NaN and of exponents. Without `precision` it is the shortest
/// text that reads back.
template <class... Precision>
void append_chars(std::string& out, double x, std::chars_format layout, Precision... precision) {
  if (std::isnan(x)) {
    out += "NaN";
    return;
  }
  // The greatest double has 309 digits before its point, and none has more than 767 significant
  // digits in its exact value.
  std::array<char, 1000> buffer;
  auto [end, error] = std::to_chars(buffer.begin(), buffer.end(), x, layout, precision...);
  if (error != std::errc()) base::unreachable("a number was asked for too many digits");

  std::string_view text(buffer.begin(), end);
  std::size_t mark = text.find('e');
  out += text.substr(0, mark);
  if (mark == text.npos) return;
  out += text[mark + 1] == '-' ? "e-" : "e";
  out += text.substr(mark + (text[mark + 2] == '0' ? 3 : 2));
}

bool in_fixed_window(double x) { return x == 0 || (std::abs(x) >= 1e-4 && std::abs(x) < 1e6); }

int floor_modulo(int value, int step) { return (value % step + step) % step; }

/// The significant digits of a finite `x`, without sign or point, and the decimal exponent of the
/// first.
struct Scientific {
  std::string digits;
  int exponent = 0;
};

/// `x` correctly rounded to one digit and `decimals` more, ties to even.
Scientific scientific(double x, int decimals) {
  std::string text;
  append_chars(text, std::abs(x), std::chars_format::scientific, decimals);
  std::size_t mark = text.find('e');
  Scientific parts;
  for (char digit : std::string_view(text).substr(0, mark)) {
    if (digit != '.') parts.digits += digit;
  }
  parts.exponent = static_cast<int>(*base::parse_int(std::string_view(text).substr(mark + 1)));
  return parts;
}

/// The decimal exponent of the exact value of a finite, nonzero `x`: 22 for the double nearest
/// 1e23, which lies below it.
int decimal_exponent(double x) {
  Scientific near = scientific(x, 17);
  bool may_have_carried = near.digits.find_first_not_of('0', 1) == std::string::npos;
  // With all of its significant digits, nothing is left to round.
  return may_have_carried ? scientific(x, 800).exponent : near.exponent;
}

std::string stepped(double x, std::optional<unsigned> digits, int step) {
  return digits ? exponential(x, *digits, step) : trim_exponential(exponential(x, 3, step));
}

}  // namespace

std::optional<Notation> parse_notation(std::string_view word) {
  if (word == "auto") return Notation::Auto;
  if (word == "fixed") return Notation::Fixed;
  if (word == "sci") return Notation::Sci;
  if (word == "eng") return Notation::Eng;
  return std::nullopt;
}

std::string fmt_f64(double x) {
  if (in_fixed_window(x)) return trim(fixed(x, 4));
  std::string text;
  append_chars(text, x, std::chars_format::scientific, 3);
  return trim_exponential(text);
}

std::string plain_decimal(double x) {
  std::string text;
  append_chars(text, x, std::chars_format::fixed);
  return text;
}

std::string fmt_num(Notation notation, std::optional<unsigned> digits, double x) {
  if (!std::isfinite(x)) return fmt_f64(x);
  switch (notation) {
    case Notation::Auto:
      if (!digits) return fmt_f64(x);
      return in_fixed_window(x) ? fixed(x, *digits) : exponential(x, *digits, 1);
    case Notation::Fixed: return digits ? fixed(x, *digits) : trim(fixed(x, 4));
    case Notation::Sci: return stepped(x, digits, 1);
    case Notation::Eng: return stepped(x, digits, 3);
  }
  base::unreachable("there is no such notation");
}

std::string fixed(double x, unsigned digits) {
  std::string text;
  append_chars(text, x, std::chars_format::fixed, static_cast<int>(digits));
  return text;
}

std::string exponential(double x, unsigned digits, int step) {
  if (!std::isfinite(x)) return fmt_f64(x);
  if (x == 0) return fixed(0.0, digits) + "e0";

  // The mantissa is rounded at a fixed decimal place, so a carry that stays inside the group
  // leaves one more digit before the point, and one that leaves it starts the next group. Either
  // way the digits are a one and zeros.
  int exponent = decimal_exponent(x);
  int group = exponent - floor_modulo(exponent, step);
  Scientific rounded = scientific(x, static_cast<int>(digits) + exponent - group);
  if (rounded.exponent - group == step) group += step;
  auto lead = static_cast<std::size_t>(rounded.exponent - group + 1);
  rounded.digits.resize(lead + digits, '0');

  std::string text = x < 0 ? "-" : "";
  text += std::string_view(rounded.digits).substr(0, lead);
  if (digits > 0) text.append(".").append(std::string_view(rounded.digits).substr(lead));
  return base::format("{}e{}", text, group);
}

std::string trim(std::string_view decimal) {
  if (!decimal.contains('.')) return std::string(decimal);
  std::string text(decimal.substr(0, decimal.find_last_not_of('0') + 1));
  if (text.ends_with('.')) text += '0';
  return text;
}

std::string trim_exponential(std::string_view text) {
  std::size_t mark = text.find('e');
  if (mark == text.npos) return std::string(text);
  return trim(text.substr(0, mark)).append(text.substr(mark));
}

std::string round_trip(double x) {
  std::string text;
  append_round_trip(text, x);
  return text;
}

void append_round_trip(std::string& out, double x) {
  bool positional = x == 0 || (std::abs(x) >= 1e-4 && std::abs(x) < 1e16);
  append_chars(out, x, positional ? std::chars_format::fixed : std::chars_format::scientific);
  if (positional && x == std::trunc(x)) out += ".0";
}

}  // namespace sorvel::fmt
