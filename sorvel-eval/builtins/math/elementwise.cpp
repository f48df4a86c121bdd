#include "sorvel-eval/builtins/math/elementwise.h"
#include "sorvel-eval/builtins/reals.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "base/text.h"
#include "sorvel-eval/arith/plane_loops.h"
#include "sorvel-eval/arith/product.h"
#include "sorvel-eval/arith/sum.h"
#include "sorvel-eval/builtins/math/complex.h"
#include "sorvel-eval/builtins/math/exact.h"
#include "sorvel-eval/builtins/readers.h"
#include "sorvel-eval/builtins/sites.h"
#include "sorvel/value/fmt.h"
#include "sorvel/value/nav.h"

namespace sorvel_eval::builtins::math {
namespace {

using eval::arith::BinOp;
using eval::arith::is_field_of;
using eval::arith::is_real_or_int;
using eval::arith::loops::map_plane;
using sorvel::nav::Quat;
using Int = std::int64_t;

Result<Int> int_abs(Int n) { return n < 0 ? eval::arith::binop::int_ring(BinOp::Sub, 0, n) : n; }

Result<Plane> int_abs(const Plane& plane) {
  Plane ints = plane.converted(PlaneKind::I64);
  if (std::ranges::count(ints.elements<Int>(), INT64_MIN) > 0) TRY(int_abs(INT64_MIN));
  return map_plane<Int, Int>(ints, [](Int n) { return n < 0 ? -n : n; });
}

Result<Value> over_field(std::string_view name, num::Un function, const Value& x) {
  namespace fibers = eval::arith::fiber;
  const ArrayData& field = x.as_array();
  const Elem& fiber = field.elem();
  if (fiber.is(ElemKind::Product)) {
    std::vector<Value> parts = fibers::product_parts(field);
    return fibers::factorwise(name, fiber,
                              [&](std::size_t i) { return elementwise(name, function, parts[i]); });
  }
  if (fiber.is(ElemKind::Sum)) {
    fibers::Active held = TRY(fibers::active(name, field));
    return fibers::rewrap(name, fiber, held.variant, elementwise(name, function, held.payload));
  }
  if (fiber.is(ElemKind::Complex)) return complex_math(name, function, field);
  if (function == num::Un::Abs && (fiber.is(ElemKind::Int) || fiber.is(ElemKind::Rational))) {
    Planes planes = field.planes();
    planes[0] = TRY(int_abs(planes[0]));
    return field_like(field, fiber, std::move(planes));
  }
  if (is_real_or_int(fiber)) return real_like(field, value::un(function, field.plane()));
  if (std::optional<Value> reals = realified(x)) return elementwise(name, function, *reals);
  if (!fiber.affine_module()) return base::Failure(err_real_fiber(name, fiber));
  return base::fail(
      "`{}` must read a quantity; a {} names a position — `0 of i` reads a coordinate out, where "
      "ℤ's own arithmetic applies",
      name, fiber.fmt());
}

constexpr auto int_sign = [](Int n) -> Int { return (n > 0) - (n < 0); };

/// The sample that a refusal is about: that at a position of a field, or the plain argument.
std::string culprit(std::optional<std::size_t> site) {
  return site ? base::format("the sample at site {}", *site) : "this call's argument";
}

/// `x`, which is no Int, by its shortest digits and without an exponent.
std::string written_out(double x) {
  std::string shortest = sorvel::fmt::round_trip(x);
  std::size_t mark = shortest.find('e');
  if (mark == std::string::npos) return shortest;
  std::string digits = base::replace_all(shortest.substr(0, mark), ".", "");
  digits.resize(*base::parse_int(shortest.substr(mark + 1)) + 1 + (x < 0), '0');
  return digits;
}

bool has_int_floor(double x) { return x >= -0x1p63 && x < 0x1p63; }

constexpr auto int_floor = [](double x) {
  auto truncated = static_cast<Int>(x);
  return truncated - (static_cast<double>(truncated) > x);
};

base::Failure no_int_floor(std::string_view name, std::optional<std::size_t> site, double x) {
  return base::fail("`{}` must answer a whole number in −2⁶³ ..< 2⁶³; {} is {}", name,
                    culprit(site), written_out(x));
}

Result<Plane> real_floors(std::string_view name, const Plane& plane) {
  Plane reals = plane.converted(PlaneKind::F64);
  std::span samples = reals.elements<double>();
  for (std::size_t site = 0; site < samples.size(); ++site) {
    if (!has_int_floor(samples[site])) return no_int_floor(name, site, samples[site]);
  }
  return map_plane<Int, double>(reals, int_floor);
}

Plane rational_floors(const ArrayData& field) {
  Plane floors = Plane::uninitialized<Int>(field.count());
  std::span out = floors.writable<Int>();
  for (std::size_t site = 0; site < out.size(); ++site) {
    Rat x = field.rat_at(site);
    out[site] = x.num / x.den - (x.num % x.den < 0);
  }
  return floors;
}

constexpr auto highest_digit = [](Int n) -> Int {
  return std::bit_width(static_cast<std::uint64_t>(n)) - 1;
};

base::Failure not_positive(std::string_view name, std::optional<std::size_t> site, Int n) {
  return base::fail("`{}` must take a positive integer (⌊log₂ a⌋ stands at 1 and above); {} is {}",
                    name, culprit(site), n);
}

/// Two whole bounds, the smaller first.
std::optional<std::pair<Int, Int>> int_bounds(const Value& bounds) {
  if (const Value::List* ends = bounds.if_list()) {
    if (ends->size() != 2 || !ends->front().is_int() || !ends->back().is_int()) return std::nullopt;
    return std::minmax({ends->front().as_int(), ends->back().as_int()});
  }
  if (!is_field_of(bounds, ElemKind::Int)) return std::nullopt;
  const ArrayData& ends = bounds.as_array();
  if (ends.rank() != 1 || ends.count() != 2) return std::nullopt;
  return std::minmax({ends.int_at(0), ends.int_at(1)});
}

/// A NaN sample stays, and a NaN bound is ignored.
template <class T>
auto clamp_to(value::Frame range) {
  return [lo = static_cast<T>(range.lo), hi = static_cast<T>(range.hi)](T x) {
    // NOLINTNEXTLINE(misc-redundant-expression): true only for NaN
    return x != x ? x : num::extremum(num::Bi::Min, num::extremum(num::Bi::Max, x, lo), hi);
  };
}

Result<Value> real_clamp(std::string_view name, const Value& x, value::Frame range) {
  const ArrayData* field = x.if_array();
  if (!field) {
    double number = TRY(want_f64(name, x));
    return num::at_width(
        [&]<class T>(T) { return Value::real(clamp_to<T>(range)(static_cast<T>(number))); });
  }
  if (!is_real_or_int(field->elem())) return base::Failure(err_real_fiber(name, field->elem()));
  return num::at_width([&]<class T>(T) {
    return real_like(*field, map_plane<T, T>(field->plane(), clamp_to<T>(range)));
  });
}

}  // namespace

Result<Value> elementwise(std::string_view name, num::Un function, const Value& x) {
  if (x.is_int() && function == num::Un::Abs) return Value::integer(TRY(int_abs(x.as_int())));
  if (std::optional<double> number = value::as_f64(x)) {
    return Value::real(num::un(function, *number));
  }
  if (x.is_array()) return over_field(name, function, x);
  return base::fail("`{}`: expected number or array, got {}", name, x.type_name());
}

Result<Value> exp(const BuiltinCall& call) {
  const ArrayData* field = call[0].if_array();
  if (!field || field->elem() != Elem::vec_of(Elem::real(), 3)) {
    return elementwise(call.name, num::Un::Exp, call[0]);
  }
  return map_sites(*field, Elem::so3(), [](SiteIn turn, SiteOut out) -> Result<> {
    Quat q = Quat::exp_so3({turn[0], turn[1], turn[2]});
    std::ranges::copy(std::array{q.w, q.x, q.y, q.z}, out.begin());
    return {};
  });
}

Result<Value> log(const BuiltinCall& call) {
  if (is_field_of(call[0], ElemKind::SO2)) return phases(call[0].as_array());
  if (!is_field_of(call[0], ElemKind::SO3)) return elementwise(call.name, num::Un::Log, call[0]);
  return map_sites(call[0].as_array(), Elem::vec_of(Elem::real(), 3),
                   [](SiteIn q, SiteOut out) -> Result<> {
                     std::ranges::copy(Quat{q[0], q[1], q[2], q[3]}.log_so3(), out.begin());
                     return {};
                   });
}

Result<Value> sign(const BuiltinCall& call) {
  constexpr std::string_view rule = "expects Real, Int, Rational, or a Vector of those scalars";
  const Value& x = call[0];
  if (x.is_int()) return Value::integer(int_sign(x.as_int()));
  if (x.is_real()) return Value::real(num::un(num::Un::Sign, x.as_real()));
  if (!x.is_array()) return base::fail("`{}` {}", call.name, rule);

  const ArrayData& field = x.as_array();
  const Elem& fiber = field.elem();
  Elem scalar = fiber.is(ElemKind::Vec) ? fiber.element() : fiber;
  if (!is_real_or_int(scalar) && !scalar.is(ElemKind::Rational)) {
    return base::fail("`{}` {}; got {}", call.name, rule, fiber.fmt());
  }
  // The sign of a denominator is 1, so a fraction needs no rule of its own.
  Planes signs;
  for (const Plane& plane : field.planes()) {
    signs.push_back(scalar.is(ElemKind::Real) ? value::un(num::Un::Sign, plane)
                                              : map_plane<Int, Int>(plane, int_sign));
  }
  return field_like(field, fiber, std::move(signs));
}

Result<Value> floor(const BuiltinCall& call) {
  const Value& x = call[0];
  if (x.is_real()) {
    if (!has_int_floor(x.as_real())) return no_int_floor(call.name, std::nullopt, x.as_real());
    return Value::integer(int_floor(x.as_real()));
  }
  if (x.is_int() || is_field_of(x, ElemKind::Int)) return x;
  if (is_field_of(x, ElemKind::Rational)) {
    return int_like(x.as_array(), rational_floors(x.as_array()));
  }
  if (is_field_of(x, ElemKind::Real)) {
    return int_like(x.as_array(), TRY(real_floors(call.name, x.as_array().plane())));
  }
  return base::fail(
      "`{}` must take a Real, an Int or a Rational (the greatest integer at or below a number); "
      "this call's argument is {}",
      call.name, x.type_name());
}

Result<Value> ilog2(const BuiltinCall& call) {
  const Value& x = call[0];
  if (x.is_int()) {
    if (x.as_int() < 1) return not_positive(call.name, std::nullopt, x.as_int());
    return Value::integer(highest_digit(x.as_int()));
  }
  if (!is_field_of(x, ElemKind::Int)) {
    return base::fail(
        "`{}` must take an Int (the position of a whole number's highest binary digit); this "
        "call's argument is {} — use `log(x) / log(2.0)` for the logarithm in ℝ",
        call.name, x.type_name());
  }
  Plane ints = x.as_array().plane().converted(PlaneKind::I64);
  std::span samples = ints.elements<Int>();
  for (std::size_t site = 0; site < samples.size(); ++site) {
    if (samples[site] < 1) return not_positive(call.name, site, samples[site]);
  }
  return int_like(x.as_array(), map_plane<Int, Int>(ints, highest_digit));
}

Result<Value> clamp(const BuiltinCall& call) {
  Value x = as_reals(call[0]);
  std::optional<std::pair<Int, Int>> whole = int_bounds(call[1]);
  if (!whole) return real_clamp(call.name, x, TRY(want_interval(call.name, "range", call[1])));

  auto [lo, hi] = *whole;
  // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage): it loses a binding that a lambda captures
  auto held = [lo, hi](Int n) { return std::clamp(n, lo, hi); };
  if (x.is_int()) return Value::integer(held(x.as_int()));
  if (is_field_of(x, ElemKind::Int)) {
    return int_like(x.as_array(), map_plane<Int, Int>(x.as_array().plane(), held));
  }
  return real_clamp(call.name, x, {static_cast<double>(lo), static_cast<double>(hi)});
}

Result<Value> atan2(const BuiltinCall& call) {
  Value y = as_reals(call[0]);
  Value x = as_reals(call[1]);
  if (y.is_number() && x.is_number()) {
    return num::at_width([&]<class T>(T) {
      return Value::real(
          std::atan2(static_cast<T>(*value::as_f64(y)), static_cast<T>(*value::as_f64(x))));
    });
  }
  ArrayRef ordinates = TRY(as_operand(call.name, "y", y));
  ArrayRef abscissae = TRY(as_operand(call.name, "x", x));
  for (const ArrayData* operand : {ordinates.get(), abscissae.get()}) {
    if (is_real_or_int(operand->elem())) continue;
    return base::fail(
        "`{}`: needs Real operands, got fiber {} — use `arg` for the angle of a Complex value",
        call.name, operand->elem().fmt());
  }
  auto plan = TRY(eval::arith::zip::zip_plan(call.name, *ordinates, *abscissae));
  return eval::arith::lift::finish(plan, Elem::real(),
                                   {angles(ordinates->plane(), abscissae->plane())});
}

}  // namespace sorvel_eval::builtins::math
