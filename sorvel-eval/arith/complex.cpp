#include "sorvel-eval/arith/complex.h"

#include <cmath>
#include <complex>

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

/// Smith's quotient: the divisor is scaled by its larger part, so that no square of it overflows.
/// The kernels repeat it step for step.
template <class T>
ComplexOf<T> over(ComplexOf<T> z, ComplexOf<T> w) {
  if (std::abs(w.re) >= std::abs(w.im)) {
    T ratio = w.im / w.re;
    T scale = w.re + w.im * ratio;
    return {(z.re + z.im * ratio) / scale, (z.im - z.re * ratio) / scale};
  }
  T ratio = w.re / w.im;
  T scale = w.re * ratio + w.im;
  return {(z.re * ratio + z.im) / scale, (z.im * ratio - z.re) / scale};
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

/// `function` of z at the compute width, by the C library's complex functions, which are accurate
/// to a few ulps over the whole plane and keep the signs of zeros on the branch cuts.
template <class Function>
Cx by_library(Cx z, Function function) {
  return num::at_width([&]<class T>(T) {
    std::complex<T> result = function(std::complex<T>(static_cast<T>(z.re), static_cast<T>(z.im)));
    return Cx{result.real(), result.imag()};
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
    return lift::finish(plan, Elem::complex(), std::move(planes));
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
  return lift::finish(plan, std::move(fiber), std::move(planes));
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
  return by_library(z, [](auto w) { return std::cos(w); });
}

Cx cx_sin(Cx z) {
  return by_library(z, [](auto w) { return std::sin(w); });
}

Cx cx_tan(Cx z) {
  return by_library(z, [](auto w) { return std::tan(w); });
}

Cx cx_exp(Cx z) {
  return by_library(z, [](auto w) { return std::exp(w); });
}

Cx cx_log(Cx z) {
  return by_library(z, [](auto w) { return std::log(w); });
}

Cx cx_sqrt(Cx z) {
  return by_library(z, [](auto w) { return std::sqrt(w); });
}

Cx cx_asin(Cx z) {
  return by_library(z, [](auto w) { return std::asin(w); });
}

Cx cx_acos(Cx z) {
  return by_library(z, [](auto w) { return std::acos(w); });
}

Cx cx_atan(Cx z) {
  return by_library(z, [](auto w) { return std::atan(w); });
}

}  // namespace sorvel_eval::eval::arith::fiber
