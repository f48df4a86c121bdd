#include "sorvel/value/num.h"

#include <cmath>

#include "base/result.h"

namespace sorvel::num {
namespace {

/// Calls `use` with `function` as a callable of its own type, so that a loop in `use` inlines it.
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

template <class T>
void each_un(Un function, std::span<const T> x, std::span<T> out) {
  with_function<T>(function, [&](auto apply) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = apply(x[i]);
  });
}

template <Bi function, class T>
void each_extremum(std::span<const T> a, std::span<const T> b, std::span<T> out) {
  if (a.size() == b.size()) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = extremum(function, a[i], b[i]);
  } else if (a.size() == 1) {
    T left = a[0];
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = extremum(function, left, b[i]);
  } else {
    T right = b[0];
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = extremum(function, a[i], right);
  }
}

template <class T>
void each_bi(Bi function, std::span<const T> a, std::span<const T> b, std::span<T> out) {
  if (function == Bi::Max) return each_extremum<Bi::Max>(a, b, out);
  each_extremum<Bi::Min>(a, b, out);
}

}  // namespace

void no_realization() {
  base::unreachable(
      "entered unreachable code: f16 states a rounding discipline before it states a realization; "
      "a run computes at f64 or f32");
}

double un(Un function, double x) {
  return at_width([&]<class T>(T) -> double {
    return with_function<T>(function, [x](auto apply) { return apply(static_cast<T>(x)); });
  });
}

double bi(Bi function, double a, double b) {
  return at_width([&]<class T>(T) -> double {
    return extremum(function, static_cast<T>(a), static_cast<T>(b));
  });
}

void un(Un function, std::span<const double> x, std::span<double> out) {
  each_un(function, x, out);
}

void un(Un function, std::span<const float> x, std::span<float> out) { each_un(function, x, out); }

void bi(Bi function, std::span<const double> a, std::span<const double> b, std::span<double> out) {
  each_bi(function, a, b, out);
}

void bi(Bi function, std::span<const float> a, std::span<const float> b, std::span<float> out) {
  each_bi(function, a, b, out);
}

}  // namespace sorvel::num
