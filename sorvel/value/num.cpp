#include "sorvel/value/num.h"

#include <cmath>

#include "base/result.h"

namespace sorvel::num {
namespace {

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
      "f16 states a rounding discipline before it states a realization; a run computes at f64 or "
      "f32");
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
