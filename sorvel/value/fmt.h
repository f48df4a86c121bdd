// Numbers as text. NaN and the infinities are `NaN`, `inf` and `-inf` throughout, and an exponent
// has neither a plus sign nor leading zeros.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel::fmt {

enum class Notation : std::uint8_t {
  Auto,   ///< Fixed from 1e-4 up to 1e6, and exponential outside.
  Fixed,  ///< Fixed at every magnitude.
  Sci,    ///< One digit before the point.
  Eng,    ///< An exponent that is a multiple of three.
};

/// The notation that a document spells `auto`, `fixed`, `sci` or `eng`.
std::optional<Notation> parse_notation(std::string_view word);

/// The one spelling for display: `60.0`, `3.1416`, `1.235e6`.
std::string fmt_f64(double x);

/// With exactly `digits` decimals when they are stated, and without trailing zeros otherwise.
std::string fmt_num(Notation notation, std::optional<unsigned> digits, double x);

/// An Int in the same notations, from its exact digits: one decimal place when none are stated,
/// as a whole Real is written, and none at all in `Auto`.
std::string fmt_num(Notation notation, std::optional<unsigned> digits, std::int64_t n);

/// Correctly rounded to `digits` decimals, ties to even; with none there is no point.
std::string fixed(double x, unsigned digits);

/// A finite `x` as a mantissa of `digits` decimals and an exponent that is a multiple of `step`.
std::string exponential(double x, unsigned digits, int step);

/// Drops the trailing zeros of a fraction, but keeps one digit: `3.000` gives `3.0`.
std::string trim(std::string_view decimal);

/// `trim` of the mantissa: `1.500e3` gives `1.5e3`.
std::string trim_exponential(std::string_view text);

/// The shortest digits that read back as `x`, without an exponent: `3.2`, `0`.
std::string plain_decimal(double x);

/// The shortest text that reads back as exactly `x`, and as a Real: `0.1`, `2.0`, `1e-5`, `1e16`.
/// Literals and JSON are written with it.
std::string round_trip(double x);
void append_round_trip(std::string& out, double x);

}  // namespace sorvel::fmt
