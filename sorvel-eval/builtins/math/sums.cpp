#include "sorvel-eval/builtins/math/sums.h"
#include "sorvel-eval/builtins/reals.h"

#include <cmath>
#include <numeric>
#include <vector>

#include "sorvel-eval/arith/product.h"
#include "sorvel-eval/arith/sum.h"
#include "sorvel-eval/builtins/math/exact.h"
#include "sorvel-eval/builtins/math/integer.h"
#include "sorvel-eval/builtins/readers.h"

namespace sorvel_eval::builtins::math {
namespace {

enum class Reduction { Sum, Mean };

base::Failure empty_array(std::string_view name) { return base::fail("`{}`: empty array", name); }

template <class T>
T total(std::span<const T> terms) {
  return std::accumulate(terms.begin(), terms.end(), T(0));
}

template <class T>
T count_of(std::span<const T> terms) {
  return static_cast<T>(static_cast<double>(terms.size()));
}

Plane reduce_plane(const Plane& plane, Reduction reduction) {
  return num::at_width([&]<class T>(T) {
    Plane reals = plane.converted(value::kind_of<T>);
    std::span terms = reals.elements<T>();
    return Plane::single(total(terms) / (reduction == Reduction::Mean ? count_of(terms) : 1));
  });
}

Result<Value> reduce_planes(std::string_view name, const Elem& fiber, const Planes& planes,
                            Reduction reduction) {
  Planes totals;
  for (const Plane& plane : planes) {
    if (plane.size() == 0) return empty_array(name);
    totals.push_back(reduce_plane(plane, reduction));
  }
  return Value::array(ArrayData::from_planes({}, fiber, std::move(totals)));
}

Result<Value> reduce_fractions(const ArrayData& field, Reduction reduction) {
  std::vector<Rat> totals(rat_components(field.elem()));
  std::size_t count = field.count();
  for (std::size_t site = 0; site < count; ++site) {
    for (std::size_t k = 0; k < totals.size(); ++k) {
      totals[k] = TRY(Rat::add(totals[k], field.rat_at(site, k)));
    }
  }
  if (reduction == Reduction::Mean) {
    for (Rat& sum : totals) sum = TRY(Rat::div(sum, {static_cast<std::int64_t>(count), 1}));
  }
  return rat_rank0(field.elem(), totals);
}

base::Failure rotations_do_not_add(const Elem& fiber, Reduction reduction) {
  if (reduction == Reduction::Sum) {
    return base::fail(
        "`sum` over a {} — rotations compose: `fold` the trajectory with `*` (R:group-fiber)",
        fiber.fmt());
  }
  return base::fail(
      "`mean` over a {} — `mix` blends two rotations along the geodesic; the Fréchet mean of many "
      "is a stated later addition (R:group-fiber)",
      fiber.fmt());
}

Result<Value> linear_reduce(std::string_view name, const Value& x, Reduction reduction) {
  namespace fibers = eval::arith::fiber;
  if (const ArrayData* field = x.if_array()) {
    const Elem& fiber = field->elem();
    if (fiber.is(ElemKind::Product)) {
      std::vector<Value> parts = fibers::product_parts(*field);
      return fibers::factorwise(
          name, fiber, [&](std::size_t i) { return linear_reduce(name, parts[i], reduction); });
    }
    if (fiber.is(ElemKind::Sum)) {
      fibers::Active held = TRY(fibers::active(name, *field));
      return fibers::rewrap(name, fiber, held.variant,
                            linear_reduce(name, held.payload, reduction));
    }
    if (value::rational::is_rational(fiber)) {
      if (field->count() == 0) return empty_array(name);
      Result<Value> reduced = reduce_fractions(*field, reduction);
      if (!reduced) return base::fail("`{}`: {}", name, reduced.error());
      return reduced;
    }
    if (fiber.is(ElemKind::SO2) || fiber.is(ElemKind::SO3)) {
      return rotations_do_not_add(fiber, reduction);
    }
    if (fiber.is(ElemKind::Complex) || fiber.is_vec_of(ElemKind::Real)) {
      return reduce_planes(name, fiber, field->planes(), reduction);
    }
  }
  Plane samples = TRY(want_real_elems(name, x));
  return reduce_planes(name, Elem::real(), {std::move(samples)}, reduction);
}

Result<Value> collection_of(const BuiltinCall& call) {
  return call[0].is_list() ? list_field(call.name, call[0]) : call[0];
}

}  // namespace

Result<Value> sum(const BuiltinCall& call) {
  Value terms = TRY(collection_of(call));
  if (eval::arith::is_field_of(terms, ElemKind::Int) && terms.as_array().count() > 0) {
    return int_reduce(terms.as_array());
  }
  return linear_reduce(call.name, terms, Reduction::Sum);
}

Result<Value> mean(const BuiltinCall& call) {
  return linear_reduce(call.name, TRY(collection_of(call)), Reduction::Mean);
}

Result<Value> std_dev(const BuiltinCall& call) {
  Value argument = as_reals(call[0]);
  const ArrayData& field = *TRY(occupied_field(call.name, argument));
  return num::at_width([&]<class T>(T) {
    Plane reals = field.plane().converted(value::kind_of<T>);
    std::span samples = reals.elements<T>();
    T centre = total(samples) / count_of(samples);
    T squares = 0;
    for (T sample : samples) squares += (sample - centre) * (sample - centre);
    return Value::real(std::sqrt(squares / count_of(samples)));
  });
}

}  // namespace sorvel_eval::builtins::math
