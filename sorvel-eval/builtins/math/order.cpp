#include "sorvel-eval/builtins/math/order.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "sorvel-eval/arith/plane_loops.h"
#include "sorvel-eval/builtins/math/exact.h"
#include "sorvel-eval/builtins/readers.h"
#include "sorvel-eval/builtins/sites.h"

namespace sorvel_eval::builtins::math {
namespace {

using eval::arith::loops::map_plane;
using Int = std::int64_t;

double real_of_key(Int key) { return std::bit_cast<double>(reflect_negative(key)); }

/// The samples of an Int field, or the keys of a Real one. Samples with equal keys are identical,
/// as are equal reduced fractions, so no sort here needs to be stable.
Plane keys_of(const ArrayData& field) {
  if (field.elem().is(ElemKind::Int)) return field.plane().converted(PlaneKind::I64);
  return map_plane<Int, double>(field.plane(), [](double x) { return order_key(x); });
}

/// The two middle items, which of an odd count are the same one. It reorders `items`.
template <class T, class Less>
std::pair<T, T> middle(std::span<T> items, Less less) {
  auto upper = items.begin() + items.size() / 2;
  std::nth_element(items.begin(), upper, items.end(), less);
  return {items.size() % 2 == 1 ? *upper : *std::max_element(items.begin(), upper, less), *upper};
}

Result<Rat> rational_median(const ArrayData& field) {
  std::vector<Rat> column = rat_column(field);
  auto [lower, upper] = middle(std::span(column), rat_less);
  if (column.size() % 2 == 1) return upper;
  return Rat::div(TRY(Rat::add(lower, upper)), {2, 1});
}

double real_median(const ArrayData& field) {
  Plane keys = keys_of(field);
  auto [lower, upper] = middle(keys.writable<Int>(), std::less<>());
  auto sample = [&field](Int key) {
    return field.elem().is(ElemKind::Int) ? static_cast<double>(key) : real_of_key(key);
  };
  if (keys.size() % 2 == 1) return sample(upper);
  return num::at_width([a = sample(lower), b = sample(upper)]<class T>(T) -> double {
    return (static_cast<T>(a) + static_cast<T>(b)) * T(0.5);
  });
}

/// Replaces each of `terms` by the running total that the checked `add` gives.
template <class T, class Add>
Result<> accumulate_exactly(std::string_view name, const ArrayData& field, std::span<T> terms,
                            Add add) {
  T total{};
  for (std::size_t site = 0; site < terms.size(); ++site) {
    Result<T> next = add(total, terms[site]);
    if (!next) {
      return base::fail("`{}` at site {}: {}", name, base::wrapping_add(field.start_at(0), site),
                        next.error());
    }
    terms[site] = total = *next;
  }
  return {};
}

Plane running_reals(const Plane& plane) {
  return num::at_width([&]<class T>(T) {
    Plane source = plane.converted(value::kind_of<T>);
    Plane totals = Plane::uninitialized<T>(source.size());
    T* out = totals.writable<T>().data();
    T total = 0;
    for (T term : source.elements<T>()) *out++ = total += term;
    return totals;
  });
}

}  // namespace

Result<Value> sort(const BuiltinCall& call) {
  const ArrayData& field = *TRY(ordered_field(call.name, call[0]));
  if (field.elem().is(ElemKind::Rational)) {
    std::vector<Rat> column = rat_column(field);
    std::ranges::sort(column, rat_less);
    return field_like(field, field.elem(), rat_planes(column));
  }
  Plane keys = keys_of(field);
  std::ranges::sort(keys.writable<Int>());
  if (field.elem().is(ElemKind::Int)) return int_like(field, std::move(keys));
  return real_like(field, map_plane<double, Int>(keys, [](Int key) { return real_of_key(key); }));
}

Result<Value> median(const BuiltinCall& call) {
  const ArrayData& field = *TRY(occupied_field(call.name, call[0]));
  if (!field.elem().is(ElemKind::Rational)) return Value::real(real_median(field));
  Result<Rat> exact = rational_median(field);
  if (!exact) return base::fail("`{}`: {}", call.name, exact.error());
  return Value::array(ArrayData::rank0_rat(exact->num, exact->den));
}

Result<Value> cumsum(const BuiltinCall& call) {
  const ArrayData& field = *TRY(ordered_field(call.name, call[0]));
  if (field.elem().is(ElemKind::Real)) return real_like(field, running_reals(field.plane()));
  if (field.elem().is(ElemKind::Rational)) {
    std::vector<Rat> totals = rat_column(field);
    TRY(accumulate_exactly(call.name, field, std::span(totals), Rat::add));
    return field_like(field, field.elem(), rat_planes(totals));
  }
  Plane totals = field.plane().converted(PlaneKind::I64);
  TRY(accumulate_exactly(call.name, field, totals.writable<Int>(), [](Int a, Int b) -> Result<Int> {
    if (std::optional<Int> sum = base::checked_add(a, b)) return *sum;
    return eval::arith::binop::int_ring(eval::arith::BinOp::Add, a, b);
  }));
  return int_like(field, std::move(totals));
}

}  // namespace sorvel_eval::builtins::math
