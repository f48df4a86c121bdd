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
  // The greatest double has 309 digits before its point.
  std::array<char, 400> buffer;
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

  // Down here a power of ten has lost digits or is zero. Every step divides 300.
  int lift = std::abs(x) < 1e-306 ? 300 : 0;
  if (lift != 0) x *= 1e300;

  int exponent = static_cast<int>(std::floor(std::log10(std::abs(x))));
  exponent -= (exponent % step + step) % step;
  std::string mantissa = fixed(x / std::pow(10.0, exponent), digits);
  if (std::abs(*base::parse_real(mantissa)) >= std::pow(10.0, step)) {
    exponent += step;
    mantissa = fixed(x / std::pow(10.0, exponent), digits);
  }
  return base::format("{}e{}", mantissa, exponent - lift);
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
