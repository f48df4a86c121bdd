// The IR's functions of Reals, computed as the evaluator computes them, for the engines that run
// them on the host.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <iterator>
#include <optional>
#include <utility>

#include "base/result.h"
#include "sorvel/kernel/lower/expressions.h"
#include "sorvel/value/cmap.h"
#include "sorvel/value/num.h"

namespace sorvel::kernel::lower {

/// The evaluator's function that a `Fun` of one Real is, when the C library computes it.
constexpr std::optional<num::Un> elementary(Fun fun) {
  switch (fun) {
    case Fun::Sin: return num::Un::Sin;
    case Fun::Cos: return num::Un::Cos;
    case Fun::Tan: return num::Un::Tan;
    case Fun::Asin: return num::Un::Asin;
    case Fun::Acos: return num::Un::Acos;
    case Fun::Atan: return num::Un::Atan;
    case Fun::Exp: return num::Un::Exp;
    case Fun::Log: return num::Un::Log;
    case Fun::Log10: return num::Un::Log10;
    case Fun::Sqrt: return num::Un::Sqrt;
    case Fun::Abs: return num::Un::Abs;
    case Fun::Cbrt: return num::Un::Cbrt;
    case Fun::Pow:
    case Fun::Atan2:
    case Fun::Hypot:
    case Fun::Min:
    case Fun::Max:
    case Fun::IsNan:
    case Fun::Lin:
    case Fun::Srgb:
    case Fun::ILog2:
    case Fun::SinRe:
    case Fun::SinIm:
    case Fun::CosRe:
    case Fun::CosIm:
    case Fun::TanRe:
    case Fun::TanIm:
    case Fun::AsinRe:
    case Fun::AsinIm:
    case Fun::AcosRe:
    case Fun::AcosIm:
    case Fun::AtanRe:
    case Fun::AtanIm:
    case Fun::ExpRe:
    case Fun::ExpIm:
    case Fun::LogRe:
    case Fun::LogIm:
    case Fun::SqrtRe:
    case Fun::SqrtIm: break;
  }
  return std::nullopt;
}

/// The functions of a Complex whose parts the IR computes, in the order of their parts in `Fun`.
constexpr Fun complex_functions[] = {Fun::Sin,  Fun::Cos, Fun::Tan, Fun::Asin, Fun::Acos,
                                     Fun::Atan, Fun::Exp, Fun::Log, Fun::Sqrt};

/// A part of the library's function of a Complex: the function, by its name for a Real, and
/// which part.
struct ComplexPart {
  Fun function;
  bool imaginary;
};

/// The part of a function of a Complex that `fun` is, if it is one.
constexpr std::optional<ComplexPart> complex_part(Fun fun) {
  if (fun < Fun::SinRe || fun > Fun::SqrtIm) return std::nullopt;
  std::size_t index = std::to_underlying(fun) - std::to_underlying(Fun::SinRe);
  return ComplexPart{complex_functions[index / 2], index % 2 == 1};
}

/// The `Fun` of a part of `function` of a Complex, where `function` is one of `complex_functions`.
constexpr Fun complex_part_of(Fun function, bool imaginary) {
  std::size_t index =
      std::ranges::find(complex_functions, function) - std::begin(complex_functions);
  return static_cast<Fun>(std::to_underlying(Fun::SinRe) + 2 * index + (imaginary ? 1 : 0));
}

/// `function` of the Complex `z`, by the C library's function of a Complex that `std::complex`
/// calls, as the evaluator takes it.
template <class Real>
std::complex<Real> compute_complex(Fun function, std::complex<Real> z) {
  if (function == Fun::Sin) return std::sin(z);
  if (function == Fun::Cos) return std::cos(z);
  if (function == Fun::Tan) return std::tan(z);
  if (function == Fun::Asin) return std::asin(z);
  if (function == Fun::Acos) return std::acos(z);
  if (function == Fun::Atan) return std::atan(z);
  if (function == Fun::Exp) return std::exp(z);
  if (function == Fun::Log) return std::log(z);
  if (function == Fun::Sqrt) return std::sqrt(z);
  base::unreachable("a function of a Complex is one of `complex_functions`");
}

/// `fun` of one Real in the carrier `Real`: an elementary function, `Lin` or `Srgb`.
template <class Real>
Real compute(Fun fun, Real x) {
  if (fun == Fun::Lin) return static_cast<Real>(cmap::to_linear(x));
  if (fun == Fun::Srgb) return static_cast<Real>(cmap::to_srgb(x));
  std::optional<num::Un> function = elementary(fun);
  if (!function) base::unreachable("a function of one Real is elementary, Lin or Srgb");
  return num::with_function<Real>(*function, [x](auto apply) { return apply(x); });
}

/// Whether `compute` gives `fun`, as the evaluator computes it: a function of Reals of the C
/// library, `Lin` or `Srgb`. An engine computes the others, `Min`, `Max`, `IsNan` and `ILog2`, with
/// instructions of its own.
constexpr bool has_host_function(Fun fun) {
  return elementary(fun) || fun == Fun::Lin || fun == Fun::Srgb || fun == Fun::Pow ||
         fun == Fun::Atan2 || fun == Fun::Hypot || complex_part(fun);
}

/// `fun` of two Reals in the carrier `Real`: `Pow`, `Atan2`, `Hypot`, or a part of a function
/// of the Complex x + iy, which the evaluator takes of `std::complex` at the run width.
template <class Real>
Real compute(Fun fun, Real x, Real y) {
  if (fun == Fun::Pow) return std::pow(x, y);
  if (fun == Fun::Atan2) return std::atan2(x, y);
  if (fun == Fun::Hypot) return std::hypot(x, y);
  std::optional<ComplexPart> part = complex_part(fun);
  if (!part) base::unreachable("a function of two Reals is Pow, Atan2, Hypot or of a Complex");
  std::complex<Real> value = compute_complex(part->function, std::complex<Real>(x, y));
  return part->imaginary ? value.imag() : value.real();
}

}  // namespace sorvel::kernel::lower
