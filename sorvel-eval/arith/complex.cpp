#include "sorvel-eval/arith/complex.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "base/checked.h"
#include "sorvel-eval/arith/plane_loops.h"
#include "sorvel-eval/arith/promote.h"
#include "sorvel-eval/arith/zip.h"
#include "sorvel/value/fmt.h"

namespace sorvel_eval::eval::arith::fiber {
namespace {

template <class T>
ComplexOf<T> times(ComplexOf<T> z, ComplexOf<T> w) {
  return {z.re * w.re - z.im * w.im, z.re * w.im + z.im * w.re};
}

template <class T>
ComplexOf<T> over(ComplexOf<T> z, ComplexOf<T> w) {
  T norm = w.re * w.re + w.im * w.im;
  return {(z.re * w.re + z.im * w.im) / norm, (z.im * w.re - z.re * w.im) / norm};
}

template <class T>
ComplexOf<T> whole_power(ComplexOf<T> z, std::int64_t exponent) {
  ComplexOf<T> power{1, 0};
  for (std::uint64_t bits = base::magnitude(exponent); bits != 0; bits >>= 1) {
    if (bits & 1) power = times(power, z);
    z = {z.re * z.re - z.im * z.im, 2 * z.re * z.im};
  }
  if (exponent >= 0) return power;
  T norm = power.re * power.re + power.im * power.im;
  return {power.re / norm, -power.im / norm};
}

template <class T>
ComplexOf<T> logarithm(T x, T y) {
  return {std::log(std::hypot(x, y)), std::atan2(y, x)};
}

template <class T>
ComplexOf<T> square_root(T x, T y) {
  constexpr T nan = std::numeric_limits<T>::quiet_NaN();
  if (std::isnan(x) || std::isnan(y)) return {nan, nan};
  // An infinite part makes one of the sums NaN, which then counts as 0.
  auto root_of_half = [](T sum) { return sum > 0 ? std::sqrt(sum / 2) : T{0}; };
  T modulus = std::hypot(x, y);
  T im = root_of_half(modulus - x);
  return {root_of_half(x + modulus), y < 0 ? -im : im};
}

/// −i·ln(iz + √(1 − z²))
template <class T>
ComplexOf<T> arc_sine(T x, T y) {
  ComplexOf<T> root = square_root<T>(1 - x * x + y * y, -2 * x * y);
  ComplexOf<T> log = logarithm(root.re - y, x + root.im);
  return {log.im, -log.re};
}

/// `formula(x, y)` of z = x + iy, in the carrier of the compute width.
template <class Formula>
Cx at_width(Cx z, Formula formula) {
  return num::at_width([&]<class T>(T) {
    ComplexOf<T> result = formula(static_cast<T>(z.re), static_cast<T>(z.im));
    return Cx{result.re, result.im};
  });
}

Result<> require_whole_power(const ArrayData& bases, const ArrayData& exponents) {
  if (!bases.elem().is(ElemKind::Complex)) {
    return base::fail(
        "`^` must raise a Complex; this base's fiber is {} — a vector fiber admits +, - and scalar "
        "*",
        bases.elem().fmt());
  }
  constexpr std::string_view advice =
      "write the general power as `exp(w * log(z))`, on the principal branch";
  if (!is_real_or_int(exponents.elem())) {
    return base::fail("`^` over ℂ takes an integer power; this exponent's fiber is {} — {}",
                      exponents.elem().fmt(), advice);
  }
  const Plane& plane = exponents.plane();
  for (std::size_t site = 0; site < plane.size(); ++site) {
    double exponent = plane.real(site);
    if (!std::isfinite(exponent) || std::trunc(exponent) != exponent) {
      return base::fail("`^` over ℂ takes an integer power; this exponent is {} — {}",
                        sorvel::fmt::plain_decimal(exponent), advice);
    }
    // 2⁶³ itself is the first double past the greatest Int.
    if (exponent < -0x1p63 || exponent >= 0x1p63) {
      return base::fail(
          "`^` over ℂ takes an integer power that an Int holds; this exponent is {} — {}",
          sorvel::fmt::plain_decimal(exponent), advice);
    }
  }
  return {};
}

Result<Value> complex_power(const ArrayData& bases, const ArrayData& exponents) {
  TRY(require_whole_power(bases, exponents));
  bool one_for_all = bases.rank() > 0 && exponents.count() == 1 && exponents.start().empty();
  zip::ZipPlan plan =
      TRY(zip::zip_plan("^", bases, one_for_all ? exponents.site_at(0) : exponents));
  TRY(plan.room_for(Elem::complex()));
  return num::at_width([&]<class T>(T) {
    Planes planes;
    for (int part = 0; part < 2; ++part) planes.push_back(Plane::uninitialized<T>(plan.count));
    std::span re = planes[0].writable<T>();
    std::span im = planes[1].writable<T>();
    for (std::size_t site = 0; site < plan.count; ++site) {
      std::size_t i = plan.left(site);
      ComplexOf<T> z{bases.plane(0).at<T>(i), bases.plane(1).at<T>(i)};
      ComplexOf<T> power = whole_power(z, exponents.int_at(plan.right(site)));
      re[site] = power.re;
      im[site] = power.im;
    }
    return plan.value(Elem::complex(), std::move(planes));
  });
}

Result<Elem> scaled_fiber(BinOp op, const Elem& a, const Elem& b) {
  if (!a.is(ElemKind::Complex) && !b.is(ElemKind::Complex)) {
    return base::fail(
        "`{}` over ℂ must multiply two numbers, or scale a fiber by one; this call is {} against "
        "{} — a vector fiber admits +, - and scalar *",
        binop::op_sym(op), a.fmt(), b.fmt());
  }
  if (op == BinOp::Div && !b.is(ElemKind::Complex)) {
    return base::fail(
        "`/` must divide by a number; this divisor's fiber is {} — a vector fiber admits +, - and "
        "scalar *",
        b.fmt());
  }
  const Elem& scaled = b.is(ElemKind::Complex) ? a : b;
  if (scaled.leaf().is(ElemKind::Complex)) return scaled;
  return base::fail(
      "`{}` between {} and {} — a Complex multiplies a number or scales a Vector, and {} takes no "
      "complex scaling",
      binop::op_sym(op), a.fmt(), b.fmt(), scaled.fmt());
}

/// Appends the two planes of `operation` over the complex numbers whose planes start at `z` and
/// `w`.
template <class T, ComplexOf<T> (*operation)(ComplexOf<T>, ComplexOf<T>)>
void append_combined(Planes& planes, const Plane* z, const Plane* w) {
  Plane re = Plane::uninitialized<T>(loops::zipped_size(*z, *w));
  Plane im = Plane::uninitialized<T>(re.size());
  const T* a = z[0].elements<T>().data();
  const T* b = z[1].elements<T>().data();
  const T* c = w[0].elements<T>().data();
  const T* d = w[1].elements<T>().data();
  T* out_re = re.writable<T>().data();
  T* out_im = im.writable<T>().data();
  loops::sweep_pair(*z, *w, [=](std::size_t site, std::size_t i, std::size_t j) {
    ComplexOf<T> result = operation({a[i], b[i]}, {c[j], d[j]});
    out_re[site] = result.re;
    out_im[site] = result.im;
  });
  planes.push_back(std::move(re));
  planes.push_back(std::move(im));
}

Result<Value> complex_product(BinOp op, const ArrayData& a, const ArrayData& b) {
  Elem fiber = TRY(scaled_fiber(op, a.elem(), b.elem()));
  zip::ZipPlan plan = TRY(zip::zip_plan(binop::op_sym(op), a, b));
  TRY(plan.room_for(fiber));
  Planes planes;
  num::at_width([&]<class T>(T) {
    Planes left = loops::planes_as(a, value::kind_of<T>);
    Planes right = loops::planes_as(b, value::kind_of<T>);
    auto append = op == BinOp::Mul ? append_combined<T, times<T>> : append_combined<T, over<T>>;
    for (std::size_t p = 0; p < fiber.dim(); p += 2) {
      append(planes, &left[left.size() == 2 ? 0 : p], &right[right.size() == 2 ? 0 : p]);
    }
  });
  return plan.value(std::move(fiber), std::move(planes));
}

/// Beside a Complex, even an Int number is read as a Real.
ArrayRef complex_operand(const Value& value) {
  return value.is_array() ? value.array_ref() : fibered(Value::real(*value::as_f64(value)));
}

}  // namespace

bool complex_operands(const Value& a, const Value& b) {
  auto complex = [](const Value& value) {
    return value.is_array() && value.as_array().elem().leaf().is(ElemKind::Complex);
  };
  auto partner = [](const Value& value) { return value.is_array() || value.is_number(); };
  return (complex(a) && partner(b)) || (complex(b) && partner(a));
}

Result<Value> complex_binop(BinOp op, const Value& a, const Value& b) {
  if (op == BinOp::Pow) return complex_power(*complex_operand(a), *complex_operand(b));
  auto [x, y] = promoted(complex_operand(a), complex_operand(b));
  if (!binop::is_additive(op)) return complex_product(op, *x, *y);
  if (x->elem() != y->elem()) {
    return base::Failure(binop::err_equal_fibers(op, x->elem(), y->elem()));
  }
  return zip::field_zip(op, *x, *y);
}

Cx cx_cos(Cx z) {
  return at_width(z, []<class T>(T x, T y) {
    return ComplexOf<T>{std::cos(x) * std::cosh(y), -(std::sin(x) * std::sinh(y))};
  });
}

Cx cx_sin(Cx z) {
  return at_width(z, []<class T>(T x, T y) {
    return ComplexOf<T>{std::sin(x) * std::cosh(y), std::cos(x) * std::sinh(y)};
  });
}

Cx cx_exp(Cx z) {
  return at_width(z, []<class T>(T x, T y) {
    T modulus = std::exp(x);
    return ComplexOf<T>{modulus * std::cos(y), modulus * std::sin(y)};
  });
}

Cx cx_log(Cx z) {
  return at_width(z, [](auto x, auto y) { return logarithm(x, y); });
}

Cx cx_sqrt(Cx z) {
  return at_width(z, [](auto x, auto y) { return square_root(x, y); });
}

Cx cx_asin(Cx z) {
  return at_width(z, [](auto x, auto y) { return arc_sine(x, y); });
}

Cx cx_acos(Cx z) {
  return at_width(z, []<class T>(T x, T y) {
    ComplexOf<T> asin = arc_sine(x, y);
    return ComplexOf<T>{std::numbers::pi_v<T> / 2 - asin.re, -asin.im};
  });
}

Cx cx_atan(Cx z) {
  return at_width(z, []<class T>(T x, T y) {
    ComplexOf<T> one_minus_iz = logarithm<T>(1 + y, -x);
    ComplexOf<T> one_plus_iz = logarithm<T>(1 - y, x);
    return ComplexOf<T>{(one_plus_iz.im - one_minus_iz.im) / 2,
                        (one_minus_iz.re - one_plus_iz.re) / 2};
  });
}

Cx cx_div(Cx z, Cx w) {
  return at_width(z, [w]<class T>(T x, T y) {
    return over<T>({x, y}, {static_cast<T>(w.re), static_cast<T>(w.im)});
  });
}

}  // namespace sorvel_eval::eval::arith::fiber
