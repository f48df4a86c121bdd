// The IR's functions of Reals, computed as the evaluator computes them, for the engines that run
// them on the host.
#pragma once

#include <cmath>
#include <complex>
#include <optional>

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
    case Fun::ExpRe:
    case Fun::ExpIm:
    case Fun::Min:
    case Fun::Max:
    case Fun::IsNan:
    case Fun::Lin:
    case Fun::ILog2: break;
  }
  return std::nullopt;
}

/// `fun` of one Real in the carrier `Real`: an elementary function or `Lin`.
template <class Real>
Real compute(Fun fun, Real x) {
  if (fun == Fun::Lin) return static_cast<Real>(cmap::to_linear(x));
  std::optional<num::Un> function = elementary(fun);
  if (!function) base::unreachable("a function of one Real is elementary or Lin");
  return num::with_function<Real>(*function, [x](auto apply) { return apply(x); });
}

/// Whether `compute` gives `fun`, as the evaluator computes it: a function of Reals of the C
/// library, or `Lin`. An engine computes the others, `Min`, `Max`, `IsNan` and `ILog2`, with
/// instructions of its own.
constexpr bool has_host_function(Fun fun) {
  return elementary(fun) || fun == Fun::Lin || fun == Fun::Pow || fun == Fun::Atan2 ||
         fun == Fun::Hypot || fun == Fun::ExpRe || fun == Fun::ExpIm;
}

/// `fun` of two Reals in the carrier `Real`: `Pow`, `Atan2`, `Hypot`, or a part of the
/// exponential of a Complex, which the evaluator takes of `std::complex` at the run width.
template <class Real>
Real compute(Fun fun, Real x, Real y) {
  if (fun == Fun::Pow) return std::pow(x, y);
  if (fun == Fun::Atan2) return std::atan2(x, y);
  if (fun == Fun::Hypot) return std::hypot(x, y);
  if (fun == Fun::ExpRe) return std::exp(std::complex<Real>(x, y)).real();
  if (fun == Fun::ExpIm) return std::exp(std::complex<Real>(x, y)).imag();
  base::unreachable("a function of two Reals is Pow, Atan2, Hypot, ExpRe or ExpIm");
}

}  // namespace sorvel::kernel::lower
