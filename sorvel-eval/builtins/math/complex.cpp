#include "sorvel-eval/builtins/math/complex.h"

#include <cmath>

#include "sorvel-eval/arith/complex.h"
#include "sorvel-eval/arith/lift.h"
#include "sorvel-eval/arith/plane_loops.h"
#include "sorvel-eval/builtins/readers.h"
#include "sorvel-eval/builtins/sites.h"

namespace sorvel_eval::builtins::math {
namespace {

namespace lift = eval::arith::lift;
namespace fiber = eval::arith::fiber;
namespace loops = eval::arith::loops;
using fiber::Cx;
using ComplexFunction = Cx (*)(Cx);

/// Null for a function that has no complex form.
ComplexFunction complex_form(num::Un function) {
  switch (function) {
    case num::Un::Sin: return fiber::cx_sin;
    case num::Un::Cos: return fiber::cx_cos;
    case num::Un::Tan: return fiber::cx_tan;
    case num::Un::Asin: return fiber::cx_asin;
    case num::Un::Acos: return fiber::cx_acos;
    case num::Un::Atan: return fiber::cx_atan;
    case num::Un::Exp: return fiber::cx_exp;
    case num::Un::Log: return fiber::cx_log;
    case num::Un::Sqrt: return fiber::cx_sqrt;
    case num::Un::Log10:
    case num::Un::Cbrt:
    case num::Un::Abs:
    case num::Un::Cosh:
    case num::Un::Sinh:
    case num::Un::Sign:
    default: return nullptr;
  }
}

Plane moduli(const ArrayData& field) {
  return num::at_width([&]<class T>(T) {
    return loops::zip_planes<T, T>(field.plane(0), field.plane(1),
                                   [](T re, T im) { return std::hypot(re, im); });
  });
}

}  // namespace

Result<Value> complex_ctor(const BuiltinCall& call) {
  return lift::construct(
      call.name, call.arguments, Elem::complex(), [](std::size_t) { return Elem::real(); },
      [&call](std::size_t i) {
        return base::format(
            "`{}`: the components must be numbers, or fields of them; this component is {} — "
            "`array([1.0, 2.0, …])` reads a List as the field of numbers a component takes",
            call.name, call[i].type_name());
      });
}

Result<Value> conj_array(const BuiltinCall& call) {
  const Value& z = call[0];
  if (z.is_number() || eval::arith::is_field_of(z, ElemKind::Real)) return z;
  if (!eval::arith::is_field_of(z, ElemKind::Complex)) {
    return base::fail("`{}`: expected a number or a Complex-fibered array, got {}", call.name,
                      z.type_name());
  }
  const ArrayData& field = z.as_array();
  Plane imaginary = TRY(loops::negated(field.plane(1)));
  return field_like(field, Elem::complex(), {field.plane(0), std::move(imaginary)});
}

Result<Value> complex_part(const BuiltinCall& call) {
  ArrayRef z = TRY(want_complex(call.name, call[0]));
  return phases(*z);
}

Result<Value> complex_math(std::string_view name, num::Un function, const ArrayData& field) {
  if (function == num::Un::Abs) return real_like(field, moduli(field));
  ComplexFunction apply = complex_form(function);
  if (!apply) return base::Failure(err_real_fiber(name, field.elem()));
  return map_sites(field, Elem::complex(), [apply](SiteIn z, SiteOut out) -> Result<> {
    Cx result = apply({z[0], z[1]});
    out[0] = result.re;
    out[1] = result.im;
    return {};
  });
}

Plane angles(const Plane& y, const Plane& x) {
  return num::at_width([&]<class T>(T) {
    return loops::zip_planes<T, T>(y, x, [](T up, T across) { return std::atan2(up, across); });
  });
}

Value phases(const ArrayData& field) {
  return real_like(field, angles(field.plane(1), field.plane(0)));
}

}  // namespace sorvel_eval::builtins::math
