// The compute precision, a setting of each thread, and the elementary functions that follow it.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <utility>

#include "base/result.h"
#include "sorvel/value/width.h"

namespace sorvel::num {

using kernel::spec::Width;

/// The width at which this thread computes and builds Real planes. Every thread starts at f64.
inline constinit thread_local Width COMPUTE = Width::F64;

/// Puts a width in force until the end of the scope.
class [[nodiscard]] Scope {
 public:
  explicit Scope(Width width) : outer_(std::exchange(COMPUTE, width)) {}
  ~Scope() { COMPUTE = outer_; }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Width outer_;
};

/// Stops the process: number code has met f16, which is refused before anything is computed.
[[noreturn]] void no_realization();

/// Whether `width` computes in `float` rather than in `double`.
inline bool is_single(Width width = COMPUTE) {
  if (width == Width::F16) [[unlikely]]
    no_realization();
  return width == Width::F32;
}

/// Calls `compute(T{})` with the carrier of the compute width, `float` or `double`.
template <class Compute>
decltype(auto) at_width(Compute&& compute) {
  return is_single() ? compute(float{}) : compute(double{});
}

/// `x` as the compute width holds it.
inline double rounded(double x) { return is_single() ? static_cast<float>(x) : x; }

/// All but the last are the C library's functions, with nothing checked or clamped around them.
enum class Un : std::uint8_t {
  Sin,
  Cos,
  Tan,
  Asin,
  Acos,
  Atan,
  Exp,
  Log,
  Log10,
  Cbrt,
  Sqrt,
  Abs,
  Cosh,
  Sinh,
  Sign,  ///< 1, -1, +0 for either zero, and NaN for NaN.
};

/// Calls `use` with `function` in the carrier `T` as a callable of its own type, so that a loop in
/// `use` inlines it. Every engine on the host computes these functions through it.
template <class T, class Use>
auto with_function(Un function, Use use) {
  switch (function) {
    case Un::Sin: return use([](T x) { return std::sin(x); });
    case Un::Cos: return use([](T x) { return std::cos(x); });
    case Un::Tan: return use([](T x) { return std::tan(x); });
    case Un::Asin: return use([](T x) { return std::asin(x); });
    case Un::Acos: return use([](T x) { return std::acos(x); });
    case Un::Atan: return use([](T x) { return std::atan(x); });
    case Un::Exp: return use([](T x) { return std::exp(x); });
    case Un::Log: return use([](T x) { return std::log(x); });
    case Un::Log10: return use([](T x) { return std::log10(x); });
    case Un::Cbrt: return use([](T x) { return std::cbrt(x); });
    case Un::Sqrt: return use([](T x) { return std::sqrt(x); });
    case Un::Abs: return use([](T x) { return std::fabs(x); });
    case Un::Cosh: return use([](T x) { return std::cosh(x); });
    case Un::Sinh: return use([](T x) { return std::sinh(x); });
    case Un::Sign: return use([](T x) { return x > 0 ? T(1) : x < 0 ? T(-1) : x == 0 ? T(0) : x; });
  }
  base::unreachable("a unary function has no such code");
}

/// A NaN operand gives way to the other one. Of equal operands, zeros included, the second wins.
enum class Bi : std::uint8_t { Min = 3, Max = 4 };

/// `function` in the carrier `T`, for loops that have chosen their width already.
template <class T>
constexpr T extremum(Bi function, T a, T b) {
  T candidate = (function == Bi::Max ? a > b : a < b) ? a : b;
  return candidate != candidate ? a : candidate;  // NOLINT(misc-redundant-expression): NaN
}

/// At the compute width: at f32 the operands are rounded first, and the result is widened.
double un(Un function, double x);
double bi(Bi function, double a, double b);

/// Element by element, in the spans' own carrier. `out` may be the very memory of an operand.
void un(Un function, std::span<const double> x, std::span<double> out);
void un(Un function, std::span<const float> x, std::span<float> out);

/// As above; an operand of one element stands for every element.
void bi(Bi function, std::span<const double> a, std::span<const double> b, std::span<double> out);
void bi(Bi function, std::span<const float> a, std::span<const float> b, std::span<float> out);

}  // namespace sorvel::num
