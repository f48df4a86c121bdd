#include "sorvel/value/rational.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

#include "base/checked.h"

namespace sorvel::value {
namespace rational {
namespace {

using base::checked_mul;
using base::magnitude;

/// `a` and `b` without their common factor. It works on magnitudes, since the factor may be 2⁶³.
std::pair<std::int64_t, std::int64_t> cancelled(std::int64_t a, std::int64_t b) {
  std::uint64_t factor = std::max<std::uint64_t>(std::gcd(magnitude(a), magnitude(b)), 1);
  auto divided = [factor](std::int64_t n) {
    std::uint64_t quotient = magnitude(n) / factor;
    return static_cast<std::int64_t>(n < 0 ? 0 - quotient : quotient);
  };
  return {divided(a), divided(b)};
}

std::optional<Rat> reduced(std::int64_t numerator, std::int64_t denominator) {
  if (denominator == 0) return std::nullopt;
  auto [num, den] = cancelled(numerator, denominator);
  if (den > 0) return Rat{num, den};
  if (num == INT64_MIN || den == INT64_MIN) return std::nullopt;
  return Rat{-num, -den};
}

/// A sum or a difference, over the product of the denominators.
template <class Combine>
Result<Rat> cross_multiplied(std::string_view op, Rat left, Rat right, Combine combine) {
  auto first = checked_mul(left.num, right.den);
  auto second = checked_mul(right.num, left.den);
  auto numerator = first && second ? combine(*first, *second) : std::nullopt;
  return Rat::ring(op, left, right, numerator, checked_mul(left.den, right.den));
}

/// `left` times `factor`, which is `right` or its reciprocal.
Result<Rat> scaled(std::string_view op, Rat left, Rat right, Rat factor) {
  auto [left_num, factor_den] = cancelled(left.num, factor.den);
  auto [factor_num, left_den] = cancelled(factor.num, left.den);
  return Rat::ring(op, left, right, checked_mul(left_num, factor_num),
                   checked_mul(left_den, factor_den));
}

/// n / d rounded once, to the nearest and ties to even. Neither is 0.
double exact_quotient(std::uint64_t n, std::uint64_t d) {
  constexpr std::uint64_t exact_in_double = std::uint64_t(1) << 53;
  if (n <= exact_in_double && d <= exact_in_double) return double(n) / double(d);

  // A quotient of 55 or 56 bits, whose last bit also records any remainder, converts to a double
  // exactly as the true quotient would.
  using Wide = unsigned __int128;
  int shift = int(std::bit_width(d)) - int(std::bit_width(n)) + 55;
  Wide dividend = Wide(n) << std::max(shift, 0);
  Wide divisor = Wide(d) << std::max(-shift, 0);
  auto quotient = static_cast<std::uint64_t>(dividend / divisor) | (dividend % divisor != 0);
  return std::ldexp(static_cast<double>(quotient), -shift);
}

}  // namespace

Result<Rat> Rat::create(std::int64_t numerator, std::int64_t denominator) {
  if (auto fraction = reduced(numerator, denominator)) return *fraction;
  if (denominator == 0) {
    return base::fail(
        "`/` over Int: {} / 0 — a rational is a whole number over a whole number other than zero, "
        "and this call's denominator is zero (R:rational-fiber)",
        numerator);
  }
  return base::fail(
      "`/` over Int: {} / {} leaves the Int range, −2⁶³ ..< 2⁶³ (R:rational-fiber, R:int-fiber)",
      numerator, denominator);
}

Result<Rat> Rat::add(Rat left, Rat right) {
  return cross_multiplied("+", left, right, base::checked_add<std::int64_t>);
}

Result<Rat> Rat::sub(Rat left, Rat right) {
  return cross_multiplied("-", left, right, base::checked_sub<std::int64_t>);
}

Result<Rat> Rat::mul(Rat left, Rat right) { return scaled("*", left, right, right); }

Result<Rat> Rat::div(Rat left, Rat right) {
  if (right.num == 0) {
    return base::fail("`/` over Rational: {} / {} — division by zero (R:rational-fiber)",
                      left.fmt(), right.fmt());
  }
  return scaled("/", left, right, {right.den, right.num});
}

Result<Rat> Rat::pow(Rat base, std::int64_t exponent) {
  auto overflow = [&] { return base::Failure(pow_over(base, exponent)); };
  if (exponent == INT64_MIN) return overflow();

  Result<Rat> square = exponent < 0 ? TRY(div({1, 1}, base)) : base;
  Result<Rat> power = Rat{1, 1};
  for (std::uint64_t bits = magnitude(exponent); bits != 0; bits >>= 1) {
    if (bits & 1) power = mul(*power, *square);
    if (bits > 1) square = mul(*square, *square);
    if (!power || !square) return overflow();
  }
  return power;
}

Result<Rat> Rat::ring(std::string_view op, Rat left, Rat right,
                      std::optional<std::int64_t> numerator,
                      std::optional<std::int64_t> denominator) {
  if (numerator && denominator) {
    if (auto fraction = reduced(*numerator, *denominator)) return *fraction;
  }
  return base::fail(
      "`{0}` over Rational: {1} {0} {2} leaves the Int range, −2⁶³ ..< 2⁶³ — a Rational is the "
      "exact pair of two Ints, and one it cannot hold refuses rather than rounding "
      "(R:rational-fiber, R:int-fiber)",
      op, left.fmt(), right.fmt());
}

std::string Rat::pow_over(Rat base, std::int64_t exponent) {
  return base::format(
      "`^` over Rational: {} ^ {} leaves the Int range, −2⁶³ ..< 2⁶³ (R:rational-fiber, "
      "R:int-fiber)",
      base.fmt(), exponent);
}

double Rat::to_f64() const {
  if (num == 0 || den == 0) return 0.0;
  double quotient = exact_quotient(magnitude(num), magnitude(den));
  return num < 0 ? -quotient : quotient;
}

std::string Rat::fmt() const { return base::format("{}/{}", num, den); }

bool is_rational(const Elem& fiber) { return fiber.leaf().is(ElemKind::Rational); }

ArrayData rationalize(const ArrayData& ints) {
  Plane ones = Plane::filled(PlaneKind::I64, ints.count(), Sample::integer(1));
  Planes planes;
  for (const Plane& numerators : ints.planes()) {
    planes.push_back(numerators.converted(PlaneKind::I64));
    planes.push_back(ones);
  }
  return ints.with_planes(ints.elem().rationalized(), std::move(planes));
}

ArrayData derationalize(const ArrayData& rationals) {
  Planes planes;
  for (std::size_t k = 0; k < rationals.planes().size() / 2; ++k) {
    Plane quotients = Plane::uninitialized<double>(rationals.count());
    std::span<double> out = quotients.writable<double>();
    for (std::size_t site = 0; site < out.size(); ++site) {
      out[site] = rationals.rat_at(site, k).to_f64();
    }
    planes.push_back(quotients.converted(plane_kind(Leaf::Real)));
  }
  return rationals.with_planes(rationals.elem().realified(), std::move(planes));
}

}  // namespace rational

ArrayData ArrayData::rank0_rat(std::int64_t numerator, std::int64_t denominator) {
  return {{}, Elem::rational(), {Plane::single(numerator), Plane::single(denominator)}, {}};
}

rational::Rat ArrayData::rat_at(std::size_t site, std::size_t k) const {
  std::int64_t denominator = plane(2 * k + 1).integer(site);
  if (denominator == 0) return {};
  return {plane(2 * k).integer(site), denominator};
}

}  // namespace sorvel::value
