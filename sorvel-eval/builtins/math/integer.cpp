#include "sorvel-eval/builtins/math/integer.h"

#include <algorithm>
#include <functional>

#include "base/checked.h"
#include "sorvel-eval/arith/lift.h"
#include "sorvel-eval/arith/plane_loops.h"
#include "sorvel-eval/arith/zip.h"
#include "sorvel-eval/builtins/readers.h"

namespace sorvel_eval::builtins::math {
namespace {

namespace lift = eval::arith::lift;
namespace arith = eval::arith;
using Int = std::int64_t;

/// A family of functions of two Ints.
struct IntFamily {
  std::string_view operands[2];
  std::string_view computes;
  std::string_view hint;
  bool divides;
};

constexpr IntFamily division = {{"dividend", "divisor"},
                                "the quotient and the remainder in ℤ",
                                " — use `/` for the quotient in ℝ",
                                true};

constexpr IntFamily bits = {
    {"first operand", "second operand"},
    "the binary digits of a whole number",
    " — the bit operations are ℤ's own, and a number in ℝ states no binary digits to read",
    false};

Result<> require_ints(const BuiltinCall& call, const IntFamily& family) {
  for (std::size_t i = 0; i < 2; ++i) {
    if (call[i].is_int() || arith::is_field_of(call[i], ElemKind::Int)) continue;
    return base::fail("`{}` must take two Int operands ({}); this call's {} is {}{}", call.name,
                      family.computes, family.operands[i], call[i].type_name(), family.hint);
  }
  return {};
}

bool is_divisible(Int a, Int b) { return b != 0 && (a != INT64_MIN || b != -1); }

base::Failure indivisible(std::string_view name, Int a, Int b) {
  if (b == 0) return base::fail("`{}` must take a nonzero divisor; this call's divisor is 0", name);
  return base::fail(
      "`{}` over Int: div({}, {}) leaves the Int range, −2⁶³ ..< 2⁶³ — an Int is exact at every "
      "width it holds, and one it cannot hold refuses rather than wrapping (R:int-fiber)",
      name, a, b);
}

Result<> require_divisible(std::string_view name, const arith::zip::ZipPlan& plan,
                           std::span<const Int> dividends, std::span<const Int> divisors) {
  for (std::size_t site = 0; site < plan.count; ++site) {
    Int a = dividends[plan.left(site)];
    Int b = divisors[plan.right(site)];
    if (!is_divisible(a, b)) return indivisible(name, a, b);
  }
  return {};
}

/// `step` of two Ints, or at every site of fields of them.
template <class Step>
Result<Value> int_pair(const BuiltinCall& call, const IntFamily& family, Step step) {
  if (call[0].is_int() && call[1].is_int()) {
    Int a = call[0].as_int();
    Int b = call[1].as_int();
    if (family.divides && !is_divisible(a, b)) return indivisible(call.name, a, b);
    return Value::integer(step(a, b));
  }
  TRY(require_ints(call, family));
  ArrayRef left = lift::as_field(call[0]);
  ArrayRef right = lift::as_field(call[1]);
  arith::zip::ZipPlan plan = TRY(arith::zip::zip_plan(call.name, *left, *right));
  Plane a = left->plane().converted(PlaneKind::I64);
  Plane b = right->plane().converted(PlaneKind::I64);
  if (family.divides) TRY(require_divisible(call.name, plan, a.elements<Int>(), b.elements<Int>()));
  return lift::finish(plan, Elem::integer(), {arith::loops::zip_planes<Int, Int>(a, b, step)});
}

Result<std::size_t> bin_count(std::string_view name, const Value& n) {
  if (!n.is_int()) {
    return base::fail(
        "`{}`: the bin count `n` must be an Int; this argument is {} — the count is stated so the "
        "result's length is known before the pass runs",
        name, given(n));
  }
  if (n.as_int() < 1) {
    return base::fail("`{}`: the bin count `n` must be 1 or more; this call states {}", name,
                      n.as_int());
  }
  return value::checked_sites(Shape{static_cast<std::size_t>(n.as_int())}, Elem::integer());
}

}  // namespace

Result<Value> quotient(const BuiltinCall& call) {
  return int_pair(call, division, [](Int a, Int b) {
    if (a % b >= 0) return a / b;
    return b > 0 ? a / b - 1 : a / b + 1;
  });
}

Result<Value> remainder(const BuiltinCall& call) {
  return int_pair(call, division, [](Int a, Int b) {
    Int left_over = a % b;
    if (left_over >= 0) return left_over;
    return b > 0 ? left_over + b : left_over - b;
  });
}

Result<Value> bit_and(const BuiltinCall& call) { return int_pair(call, bits, std::bit_and<Int>()); }
Result<Value> bit_or(const BuiltinCall& call) { return int_pair(call, bits, std::bit_or<Int>()); }
Result<Value> bit_xor(const BuiltinCall& call) { return int_pair(call, bits, std::bit_xor<Int>()); }

Result<Value> int_reduce(const ArrayData& field) {
  Plane terms = field.plane().converted(PlaneKind::I64);
  Int total = 0;
  for (Int term : terms.elements<Int>()) {
    std::optional<Int> next = base::checked_add(total, term);
    total = next ? *next : TRY(arith::binop::int_ring(arith::BinOp::Add, total, term));
  }
  return Value::integer(total);
}

Result<Value> bincount(const BuiltinCall& call) {
  const ArrayData& field = *TRY(ordered_field(call.name, call[0]));
  if (!field.elem().is(ElemKind::Int)) {
    return base::fail(
        "`{}` takes an Int-fibered key field; this argument's fiber is {} — a bin index stands in "
        "ℤ, and {}",
        call.name, field.elem().fmt(),
        field.elem().is(ElemKind::Rational)
            ? "`floor` is the map from a fraction onto ℤ (R:rational-fiber)"
            : "a comprehension over a range, `for i in 0..n { … }`, builds an Int field "
              "(R:int-fiber)");
  }
  std::vector<Int> counts(TRY(bin_count(call.name, call[1])));
  Plane plane = field.plane().converted(PlaneKind::I64);
  std::span keys = plane.elements<Int>();
  for (std::size_t site = 0; site < keys.size(); ++site) {
    auto bin = static_cast<std::size_t>(keys[site]);
    if (bin >= counts.size()) {
      return base::fail("`{}`: every key stands in `0..{}`; the key at site {} is {}", call.name,
                        counts.size(), base::wrapping_add(field.start_at(0), site), keys[site]);
    }
    ++counts[bin];
  }
  return Value::array(ArrayData::ints(std::move(counts)));
}

}  // namespace sorvel_eval::builtins::math
