// Exact fractions of two Ints. One that they cannot hold is refused, never rounded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sorvel/value/array.h"

namespace sorvel::value::rational {

/// Every result below is reduced and has a positive denominator.
struct Rat {
  std::int64_t num = 0;
  std::int64_t den = 1;

  /// `/` between two Ints.
  static Result<Rat> create(std::int64_t numerator, std::int64_t denominator);

  /// These refuse when a cross product overflows, even where the reduced result would fit.
  static Result<Rat> add(Rat left, Rat right);
  static Result<Rat> sub(Rat left, Rat right);

  /// These cancel first, and so refuse only a result that does not fit, or a division by zero.
  static Result<Rat> mul(Rat left, Rat right);
  static Result<Rat> div(Rat left, Rat right);
  static Result<Rat> pow(Rat base, std::int64_t exponent);

  /// The result of `left op right`, from a numerator and a denominator that are absent where they
  /// overflowed.
  static Result<Rat> ring(std::string_view op, Rat left, Rat right,
                          std::optional<std::int64_t> numerator,
                          std::optional<std::int64_t> denominator);

  /// The sentence for a power that overflows.
  static std::string pow_over(Rat base, std::int64_t exponent);

  /// The nearest double. Dividing the two as doubles would round more than once.
  double to_f64() const;

  /// `-1/2`, `3/1`
  std::string fmt() const;

  bool operator==(const Rat&) const = default;
};

/// Whether `fiber` is Rational inside its Vec layers.
bool is_rational(const Elem& fiber);

/// A field of Ints, or of vectors of them, as Rationals over 1.
ArrayData rationalize(const ArrayData& ints);

/// A field of Rationals, or of vectors of them, as Reals at the compute width.
ArrayData derationalize(const ArrayData& rationals);

}  // namespace sorvel::value::rational
