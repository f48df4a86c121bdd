#include "sorvel-eval/arith/rational.h"

#include "sorvel-eval/arith/binop.h"
#include "sorvel-eval/arith/plane_loops.h"
#include "sorvel-eval/arith/promote.h"
#include "sorvel-eval/arith/zip.h"
#include "sorvel/value/rational.h"

namespace sorvel_eval::eval::arith::fiber {
namespace {

using value::rational::derationalize;
using value::rational::is_rational;
using value::rational::Rat;

/// The planes of the fractions `compute(site, component)`, which is asked site after site.
template <class Compute>
Result<Planes> rational_planes(std::size_t sites, std::size_t components, Compute compute) {
  Planes planes;
  for (std::size_t p = 0; p < 2 * components; ++p) {
    planes.push_back(Plane::uninitialized<std::int64_t>(sites));
  }
  for (std::size_t site = 0; site < sites; ++site) {
    for (std::size_t k = 0; k < components; ++k) {
      Rat fraction = TRY(compute(site, k));
      planes[2 * k].writable<std::int64_t>()[site] = fraction.num;
      planes[2 * k + 1].writable<std::int64_t>()[site] = fraction.den;
    }
  }
  return planes;
}

Result<Rat> rational_op(BinOp op, Rat x, Rat y) {
  using enum sorvel::ast::ArithmeticOp;
  // Not operators of the field of rationals: they fall to the last rule.
  switch (sorvel::ast::arithmetic_op(op).value_or(Div)) {
    case Add: return Rat::add(x, y);
    case Sub: return Rat::sub(x, y);
    case Mul: return Rat::mul(x, y);
    case Pow:
    case Div:
    default: return Rat::div(x, y);
  }
}

/// Exact only for one whole exponent.
Result<Value> rational_power(const ArrayData& bases, const ArrayData& exponents) {
  bool whole = exponents.elem().is(ElemKind::Rational) && exponents.count() == 1 &&
               exponents.rat_at(0).den == 1;
  if (!whole) {
    return binop::binop(BinOp::Pow, Value::array(derationalize(bases)),
                        Value::array(derationalize(exponents)));
  }
  std::int64_t exponent = exponents.rat_at(0).num;
  auto power = [&](std::size_t site, std::size_t k) {
    return Rat::pow(bases.rat_at(site, k), exponent);
  };
  Planes planes = TRY(rational_planes(bases.count(), bases.elem().dim() / 2, power));
  return Value::array(bases.with_planes(bases.elem(), std::move(planes)));
}

Result<Elem> result_fiber(BinOp op, const Elem& a, const Elem& b) {
  if (binop::is_additive(op)) {
    if (a != b) return base::Failure(binop::err_equal_fibers(op, a, b));
    return a;
  }
  if (b.is(ElemKind::Rational)) return a;
  if (!a.is(ElemKind::Rational)) {
    return base::fail(
        "`{}` over ℚ must combine two fractions, or scale a fiber by one; this call is {} against "
        "{} — a vector fiber admits +, - and scalar * (R:rational-fiber)",
        binop::op_sym(op), a.fmt(), b.fmt());
  }
  if (op == BinOp::Mul) return b;
  return base::fail(
      "`/` must divide by a number; this divisor's fiber is {} — a vector fiber admits +, - and "
      "scalar * (R:rational-fiber)",
      b.fmt());
}

Result<Value> rational_zip(BinOp op, const ArrayData& a, const ArrayData& b) {
  Elem fiber = TRY(result_fiber(op, a.elem(), b.elem()));
  zip::ZipPlan plan = TRY(zip::zip_plan(binop::op_sym(op), a, b));
  TRY(plan.room_for(fiber));
  bool a_scales = a.elem().is(ElemKind::Rational);
  bool b_scales = b.elem().is(ElemKind::Rational);
  auto combine = [&](std::size_t site, std::size_t k) {
    return rational_op(op, a.rat_at(plan.left(site), a_scales ? 0 : k),
                       b.rat_at(plan.right(site), b_scales ? 0 : k));
  };
  Planes planes = TRY(rational_planes(plan.count, fiber.dim() / 2, combine));
  return lift::finish(plan, std::move(fiber), std::move(planes));
}

}  // namespace

Result<Planes> fractions(const Plane& numerators, const Plane& denominators) {
  auto at = [](const Plane& plane, std::size_t site) {
    return plane.integer(plane.size() == 1 ? 0 : site);
  };
  auto reduce = [&](std::size_t site, std::size_t) {
    return Rat::create(at(numerators, site), at(denominators, site));
  };
  return rational_planes(loops::zipped_size(numerators, denominators), 1, reduce);
}

Result<Value> int_division(const ArrayData& a, const ArrayData& b) {
  zip::ZipPlan plan = TRY(zip::zip_plan("/", a, b));
  TRY(plan.room_for(Elem::rational()));
  Planes planes = TRY(fractions(a.plane(), b.plane()));
  return lift::finish(plan, Elem::rational(), std::move(planes));
}

bool rational_operands(const Value& a, const Value& b) {
  auto rational = [](const Value& value) {
    return value.is_array() && is_rational(value.as_array().elem());
  };
  auto numeric = [](const Value& value) {
    return value.is_array() ? promotes(value.as_array().elem()) : value.is_number();
  };
  return (rational(a) && numeric(b)) || (rational(b) && numeric(a));
}

Result<Value> rational_binop(BinOp op, const Value& a, const Value& b) {
  auto [x, y] = promoted(fibered(a), fibered(b));
  if (!is_rational(x->elem())) return binop::binop(op, Value::array(x), Value::array(y));
  return op == BinOp::Pow ? rational_power(*x, *y) : rational_zip(op, *x, *y);
}

}  // namespace sorvel_eval::eval::arith::fiber
