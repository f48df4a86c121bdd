#include "sorvel/value/fmt.h"

#include <array>
#include <charconv>
#include <cmath>

#include "base/checked.h"
#include "base/function_ref.h"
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

/// The decimal digits of an Int's magnitude rounded to one digit and `decimals` more, ties to even.
Scientific scientific(std::int64_t n, int decimals) {
  std::string exact = std::to_string(base::magnitude(n));
  Scientific parts{exact, static_cast<int>(exact.size()) - 1};
  auto kept = static_cast<std::size_t>(decimals) + 1;
  if (kept >= exact.size()) return parts;
  std::string_view dropped = std::string_view(exact).substr(kept);
  bool more_after_five = dropped.find_first_not_of('0', 1) != dropped.npos;
  bool odd = (exact[kept - 1] - '0') % 2 == 1;
  bool up = dropped[0] > '5' || (dropped[0] == '5' && (more_after_five || odd));
  parts.digits.resize(kept);
  for (std::size_t at = kept; up && at-- > 0;) {
    up = parts.digits[at] == '9';
    parts.digits[at] = up ? '0' : static_cast<char>(parts.digits[at] + 1);
  }
  if (up) {
    parts.digits.insert(parts.digits.begin(), '1');
    parts.digits.pop_back();
    ++parts.exponent;
  }
  return parts;
}

/// The mantissa and exponent of a finite, nonzero number whose exact decimal exponent is
/// `exponent`, given its digits rounded at any place.
std::string exponential_of(bool negative, int exponent, unsigned digits, int step,
                           base::FunctionRef<Scientific(int)> rounded_to) {
  // The mantissa is rounded at a fixed decimal place, so a carry that stays inside the group
  // leaves one more digit before the point, and one that leaves it starts the next group. Either
  // way the digits are a one and zeros.
  int group = exponent - floor_modulo(exponent, step);
  Scientific rounded = rounded_to(static_cast<int>(digits) + exponent - group);
  if (rounded.exponent - group == step) group += step;
  auto lead = static_cast<std::size_t>(rounded.exponent - group + 1);
  rounded.digits.resize(lead + digits, '0');

  std::string text = negative ? "-" : "";
  text += std::string_view(rounded.digits).substr(0, lead);
  if (digits > 0) text.append(".").append(std::string_view(rounded.digits).substr(lead));
  return base::format("{}e{}", text, group);
}

std::string int_exponential(std::int64_t n, unsigned digits, int step) {
  if (n == 0) return fixed(0.0, digits) + "e0";
  auto exponent = static_cast<int>(std::to_string(base::magnitude(n)).size()) - 1;
  return exponential_of(n < 0, exponent, digits, step,
                        [n](int decimals) { return scientific(n, decimals); });
}

/// Exactly `digits` decimals of an Int, or one when none are stated.
std::string int_fixed(std::int64_t n, std::optional<unsigned> digits) {
  std::string text = std::to_string(n);
  unsigned decimals = digits.value_or(1);
  if (decimals > 0) text.append(".").append(decimals, '0');
  return text;
}

/// `exponential_at` the stated digits, or at three with the trailing zeros dropped.
std::string stepped(base::FunctionRef<std::string(unsigned)> exponential_at,
                    std::optional<unsigned> digits) {
  return digits ? exponential_at(*digits) : trim_exponential(exponential_at(3));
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
    case Notation::Sci:
      return stepped([x](unsigned decimals) { return exponential(x, decimals, 1); }, digits);
    case Notation::Eng:
      return stepped([x](unsigned decimals) { return exponential(x, decimals, 3); }, digits);
  }
  base::unreachable("there is no such notation");
}

std::string fmt_num(Notation notation, std::optional<unsigned> digits, std::int64_t n) {
  switch (notation) {
    case Notation::Auto:
      if (!digits) return std::to_string(n);
      return in_fixed_window(static_cast<double>(n)) ? int_fixed(n, digits)
                                                     : int_exponential(n, *digits, 1);
    case Notation::Fixed: return int_fixed(n, digits);
    case Notation::Sci:
      return stepped([n](unsigned decimals) { return int_exponential(n, decimals, 1); }, digits);
    case Notation::Eng:
      return stepped([n](unsigned decimals) { return int_exponential(n, decimals, 3); }, digits);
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
  return exponential_of(x < 0, decimal_exponent(x), digits, step,
                        [x](int decimals) { return scientific(x, decimals); });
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
