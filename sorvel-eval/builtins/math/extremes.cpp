#include "sorvel-eval/builtins/math/extremes.h"
#include "sorvel-eval/builtins/reals.h"

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "sorvel-eval/arith/lift.h"
#include "sorvel-eval/arith/plane_loops.h"
#include "sorvel-eval/arith/product.h"
#include "sorvel-eval/arith/zip.h"
#include "sorvel-eval/builtins/math/exact.h"
#include "sorvel-eval/builtins/readers.h"

namespace sorvel_eval::builtins::math {
namespace {

namespace lift = eval::arith::lift;
namespace zip = eval::arith::zip;
using eval::arith::is_field_of;
using num::Bi;
using value::rational::is_rational;
using Int = std::int64_t;

/// Calls `use` with the strict order in which the wanted extreme comes first.
template <class Use>
auto with_order(Bi which, Use use) {
  return which == Bi::Min ? use(std::less<>()) : use(std::greater<>());
}

/// Calls `use(T{}, order)`, with the carrier of a Real or an Int leaf.
template <class Use>
auto with_leaf_order(Leaf leaf, Bi which, Use use) {
  return with_order(which, [&](auto precedes) {
    if (leaf == Leaf::Int) return use(Int{}, precedes);
    return num::at_width([&](auto real) { return use(real, precedes); });
  });
}

/// The first NaN, and otherwise `b` unless `a` precedes it.
template <class T, class Order>
T winner(T a, T b, Order precedes) {
  return a != a || precedes(a, b) ? a : b;  // NOLINT(misc-redundant-expression): NaN
}

bool rat_precedes(Bi which, Rat a, Rat b) {
  return which == Bi::Min ? rat_less(a, b) : rat_less(b, a);
}

/// The first site whose component `k` no other precedes.
std::size_t extreme_fraction(const ArrayData& field, std::size_t k, Bi which) {
  std::size_t best = 0;
  for (std::size_t site = 1, count = field.count(); site < count; ++site) {
    if (rat_precedes(which, field.rat_at(site, k), field.rat_at(best, k))) best = site;
  }
  return best;
}

/// The same for the elements of a plane, as they are stored.
std::size_t extreme_position(const Plane& plane, Bi which) {
  return with_order(which, [&](auto precedes) {
    return plane.visit([precedes](auto samples) -> std::size_t {
      return std::min_element(samples.begin(), samples.end(), precedes) - samples.begin();
    });
  });
}

Plane fold_plane(const Plane& plane, Leaf leaf, Bi which) {
  return with_leaf_order(leaf, which, [&]<class T>(T, auto precedes) {
    Plane source = plane.converted(value::kind_of<T>);
    std::span samples = source.elements<T>();
    T best = samples.front();
    for (T sample : samples) {
      if (sample != sample) return Plane::single(sample);  // NOLINT(misc-redundant-expression)
      best = precedes(best, sample) ? best : sample;
    }
    return Plane::single(best);
  });
}

bool has_complex_leaf(const Elem& fiber) { return fiber.leaf().is(ElemKind::Complex); }

base::Failure unordered_collection(std::string_view name, const Elem& fiber) {
  if (fiber.is(ElemKind::Bool)) return base::Failure(err_truths(name));
  return base::fail(
      "`{}` folds a collection whose elements share one fiber with Real or Int components; these "
      "elements state {}, which states no order — {}",
      name, fiber.fmt(),
      has_complex_leaf(fiber)
          ? "use `abs` for the modulus, whose order is what this reduction reads"
          : "an order over that fiber is what the fold is missing");
}

Result<Value> fold_extreme(std::string_view name, Bi which, const Value& collection) {
  if (collection.is_number()) return collection;
  if (collection.is_list()) return fold_extreme(name, which, TRY(list_field(name, collection)));
  if (!collection.is_array()) {
    return base::fail(
        "`{}` folds a collection of one fiber — a field, or a List of its values; this argument "
        "is {}",
        name, collection.type_name());
  }
  const ArrayData& field = collection.as_array();
  const Elem& fiber = field.elem();
  if (!is_rational(fiber) && !fiber.ordered_components()) return unordered_collection(name, fiber);
  if (field.count() == 0) return base::fail("`{}`: empty array", name);
  if (field.rank() == 0) return collection;

  if (is_rational(fiber)) {
    std::vector<Rat> components;
    for (std::size_t k = 0; k < rat_components(fiber); ++k) {
      components.push_back(field.rat_at(extreme_fraction(field, k, which), k));
    }
    return rat_rank0(fiber, components);
  }
  Planes planes;
  for (std::size_t p = 0; p < fiber.dim(); ++p) {
    planes.push_back(fold_plane(field.plane(p), fiber.leaf_at(p), which));
  }
  return Value::array(ArrayData::from_planes({}, fiber, std::move(planes)));
}

/// One step of a chain: the extreme of the running result and the argument at `position`.
class PairwiseStep {
 public:
  PairwiseStep(std::string_view name, Bi which, std::size_t position)
      : name_(name), which_(which), position_(position) {}

  Result<Value> operator()(const Value& a, const Value& b) const {
    if (a.is_number() && b.is_number()) return of_numbers(a, b);
    if (is_field_of(a, ElemKind::Product) || is_field_of(b, ElemKind::Product)) {
      if (is_numeric(a) && is_numeric(b)) return of_products(a, b);
    }
    if (holds_fractions(a) && holds_fractions(b)) return of_fractions(a.as_array(), b.as_array());
    if (holds_fractions(a)) return holds_ints(b) ? (*this)(a, exact(b)) : (*this)(as_reals(a), b);
    if (holds_fractions(b)) return holds_ints(a) ? (*this)(exact(a), b) : (*this)(a, as_reals(b));
    if (holds_ints(a) && holds_ints(b)) {
      return of_components(*lift::as_field(a), *lift::as_field(b), Elem::integer());
    }
    return of_fields(a, b);
  }

 private:
  static bool is_numeric(const Value& x) { return x.is_number() || x.is_array(); }
  static bool holds_ints(const Value& x) { return x.is_int() || is_field_of(x, ElemKind::Int); }
  static bool holds_fractions(const Value& x) {
    return x.is_array() && is_rational(x.as_array().elem());
  }
  static Value exact(const Value& ints) {
    return Value::array(value::rational::rationalize(*lift::as_field(ints)));
  }

  Value of_numbers(const Value& a, const Value& b) const {
    return with_order(which_, [&](auto precedes) {
      if (a.is_int() && b.is_int()) return Value::integer(winner(a.as_int(), b.as_int(), precedes));
      return Value::real(
          winner(num::rounded(*value::as_f64(a)), num::rounded(*value::as_f64(b)), precedes));
    });
  }

  Result<Value> of_products(const Value& a, const Value& b) const {
    Elem left = *a.site_fiber();
    Elem right = *b.site_fiber();
    if (left.kind() != right.kind()) return unequal(left, right);
    TRY(eval::arith::fiber::require_same_product(name_, left, b));
    std::vector<Value> left_parts = eval::arith::fiber::product_parts(a.as_array());
    std::vector<Value> right_parts = eval::arith::fiber::product_parts(b.as_array());
    return eval::arith::fiber::factorwise(
        name_, left, [&](std::size_t i) { return (*this)(left_parts[i], right_parts[i]); });
  }

  Result<Value> of_fractions(const ArrayData& a, const ArrayData& b) const {
    if (a.elem() != b.elem()) return unequal(a.elem(), b.elem());
    zip::ZipPlan plan = TRY(zip::zip_plan(name_, a, b));
    Planes planes;
    std::vector<Rat> column(plan.count);
    for (std::size_t k = 0; k < rat_components(a.elem()); ++k) {
      for (std::size_t site = 0; site < plan.count; ++site) {
        Rat x = a.rat_at(plan.left(site), k);
        Rat y = b.rat_at(plan.right(site), k);
        column[site] = rat_precedes(which_, x, y) ? x : y;
      }
      planes.append(rat_planes(column));
    }
    return lift::finish(plan, a.elem(), std::move(planes));
  }

  Result<Value> of_fields(const Value& a, const Value& b) const {
    ArrayRef left = TRY(operand(a, left_label()));
    ArrayRef right = TRY(operand(b, right_label()));
    if (!left->elem().ordered_components()) return unordered(left_label(), left->elem());
    if (!right->elem().ordered_components()) return unordered(right_label(), right->elem());
    if (left->elem() == right->elem()) return of_components(*left, *right, left->elem());
    Elem common = left->elem().realified();
    if (common != right->elem().realified()) return unequal(left->elem(), right->elem());
    return of_components(*left, *right, common);
  }

  Result<Value> of_components(const ArrayData& a, const ArrayData& b, const Elem& fiber) const {
    zip::ZipPlan plan = TRY(zip::zip_plan(name_, a, b));
    Planes planes;
    for (std::size_t p = 0; p < fiber.dim(); ++p) {
      planes.push_back(with_leaf_order(fiber.leaf_at(p), which_, [&]<class T>(T, auto precedes) {
        return eval::arith::loops::zip_planes<T, T>(
            a.plane(p), b.plane(p), [precedes](T x, T y) { return winner(x, y, precedes); });
      }));
    }
    return lift::finish(plan, fiber, std::move(planes));
  }

  Result<ArrayRef> operand(const Value& x, std::string_view label) const {
    if (x.is_array()) return x.array_ref();
    return as_operand(name_, base::format("the {} operand", label), x);
  }

  std::string_view left_label() const { return position_ == 1 ? "first" : "running"; }

  std::string right_label() const {
    constexpr std::string_view ordinals[] = {"first", "second",  "third",  "fourth", "fifth",
                                             "sixth", "seventh", "eighth", "ninth",  "tenth"};
    if (position_ < std::size(ordinals)) return std::string(ordinals[position_]);
    return base::format("{}th", position_ + 1);
  }

  base::Failure unordered(std::string_view label, const Elem& fiber) const {
    return base::fail(
        "`{}` compares fibers whose components are Real or Int, component by component; this "
        "call's {} operand has fiber {} — {}",
        name_, label, fiber.fmt(),
        has_complex_leaf(fiber)
            ? "use `abs` for the modulus, whose order is what a comparison reads"
            : "an order over that fiber is what the comparison is missing");
  }

  base::Failure unequal(const Elem& left, const Elem& right) const {
    return base::fail(
        "`{}` lifts over a fiber's components, so its two operands must state one fiber; this "
        "call compares {} against {} — `+` and `-` hold the same rule, and a component read (`0 "
        "of v`, `D of u`) takes one component out to compare on its own",
        name_, left.fmt(), right.fmt());
  }

  std::string_view name_;
  Bi which_;
  std::size_t position_;
};

}  // namespace

Result<Value> extreme(const BuiltinCall& call, Bi which) {
  if (call.size() < 2) {
    TRY(arity(call.name, call.size(), exactly(1)));
    return fold_extreme(call.name, which, call[0]);
  }
  Value running = call[0];
  for (std::size_t position = 1; position < call.size(); ++position) {
    running = TRY(PairwiseStep(call.name, which, position)(running, call[position]));
  }
  return running;
}

Result<Value> arg_extreme(const BuiltinCall& call, Bi which) {
  const ArrayData& field = *TRY(occupied_field(call.name, call[0]));
  std::size_t best = field.elem().is(ElemKind::Rational) ? extreme_fraction(field, 0, which)
                                                         : extreme_position(field.plane(), which);
  return Value::integer(base::wrapping_add(field.start_at(0), best));
}

}  // namespace sorvel_eval::builtins::math
