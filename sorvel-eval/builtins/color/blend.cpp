#include "sorvel-eval/builtins/color/blend.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "sorvel-eval/arith/geometry.h"
#include "sorvel-eval/arith/plane_loops.h"
#include "sorvel-eval/arith/product.h"
#include "sorvel-eval/arith/sum.h"
#include "sorvel-eval/builtins/color/components.h"
#include "sorvel-eval/builtins/dispatch.h"
#include "sorvel-eval/builtins/elements/channels.h"
#include "sorvel-eval/builtins/readers.h"
#include "sorvel-eval/builtins/sites.h"
#include "sorvel/value/cmap.h"
#include "sorvel/value/nav.h"
#include "sorvel/value/rational.h"

namespace sorvel_eval::builtins::color {
namespace {

namespace lift = eval::arith::lift;
namespace cmap = sorvel::cmap;
namespace fiber = eval::arith::fiber;
using eval::arith::is_field_of;

// The rules for one site.

using BlendRule = void (*)(SiteIn from, SiteIn to, double t, SiteOut out);

std::array<double, 4> four(SiteIn site) { return {site[0], site[1], site[2], site[3]}; }

template <class T>
void blend_leaves(SiteIn from, SiteIn to, double t, SiteOut out) {
  for (std::size_t p = 0; p < out.size(); ++p) {
    out[p] = cmap::between(T(from[p]), T(to[p]), T(t));
  }
}

/// The ends are in OKLab already.
void blend_colors(SiteIn from, SiteIn to, double t, SiteOut out) {
  std::ranges::copy(cmap::mix_oklab(four(from), four(to), t), out.begin());
}

void blend_angles(SiteIn from, SiteIn to, double t, SiteOut out) {
  double arc = std::atan2(from[0] * to[1] - from[1] * to[0], from[0] * to[0] + from[1] * to[1]);
  double angle = std::atan2(from[1], from[0]) + t * arc;
  out[0] = std::cos(angle);
  out[1] = std::sin(angle);
}

void blend_quaternions(SiteIn from, SiteIn to, double t, SiteOut out) {
  using sorvel::nav::Quat;
  Quat q = Quat::slerp(Quat::of(four(from)), Quat::of(four(to)), t);
  std::ranges::copy(std::array{q.w, q.x, q.y, q.z}, out.begin());
}

BlendRule fiber_blend(const Elem& fiber) {
  switch (fiber.kind()) {
    case ElemKind::Color: return blend_colors;
    case ElemKind::SO2: return blend_angles;
    case ElemKind::SO3: return blend_quaternions;
    case ElemKind::Real:
    case ElemKind::Int:
    case ElemKind::Rational:
    case ElemKind::Bool:
    case ElemKind::Vec:
    case ElemKind::Complex:
    case ElemKind::Site:
    case ElemKind::Extent:
    case ElemKind::Mat:
    case ElemKind::Form:
    case ElemKind::Metric:
    case ElemKind::Product:
    case ElemKind::Sum:
    case ElemKind::Affine:
    default: return num::is_single() ? blend_leaves<float> : blend_leaves<double>;
  }
}

/// The sites of a field, in the form that its blend rule takes. A single site is read everywhere.
class Ends {
 public:
  explicit Ends(const ArrayData& field)
      : samples_(field.samples_owned()),
        dim_(field.elem().dim()),
        stride_(field.count() == 1 ? 0 : dim_) {
    if (!field.elem().is(ElemKind::Color)) return;
    // The cube roots are most of a blend, and a colour map reads few colours many times.
    for (std::size_t site = 0; site < field.count(); ++site) {
      std::ranges::copy(cmap::in_oklab(four((*this)[site])), &samples_[site * dim_]);
    }
  }

  SiteIn operator[](std::size_t site) const { return {samples_.data() + site * stride_, dim_}; }

 private:
  std::vector<double> samples_;
  std::size_t dim_;
  std::size_t stride_;
};

bool blends(const Elem& fiber) {
  return !fiber.is(ElemKind::Int) && !fiber.is(ElemKind::Bool) && !fiber.leaf().is(ElemKind::Sum) &&
         !value::rational::is_rational(fiber) && !fiber.affine_module();
}

base::Failure blend_refusal(std::string_view name, const Elem& fiber) {
  return base::fail(
      "`{}`: the values are {}, which no blend stays inside — `step` selects without blending",
      name, fiber.fmt());
}

// `mix`

/// Two fields of one fiber and the fractions between them, lined up.
struct Mixture {
  const ArrayData& from;
  const ArrayData& to;
  Component t;
  std::size_t count;

  static Result<Mixture> of(const BuiltinCall& call, const ArrayData& from, const ArrayData& to) {
    Component t = TRY(color_component(call.name, "t", call[2]));
    std::size_t count = TRY(zip_len(std::array{from.count(), to.count(), t.size()}));
    return Mixture{from, to, std::move(t), count};
  }

  Result<Value> over(const lift::Lift& box) const {
    const Elem& fiber = from.elem();
    if (fiber.is(ElemKind::Color) || eval::arith::fiber::is_rotation(fiber)) {
      Ends first(from);
      Ends second(to);
      BlendRule rule = fiber_blend(fiber);
      return tabulate(box, fiber, [&](std::size_t site, SiteOut out) {
        rule(first[site], second[site], t[site], out);
      });
    }
    // Where the leaves do not meet, whole planes go through the loops of arithmetic.
    using eval::arith::BinOp;
    using eval::arith::loops::real_op;
    TRY(value::checked_sites(box.shape, fiber));
    Planes planes;
    for (std::size_t p = 0; p < fiber.dim(); ++p) {
      Plane way = real_op(BinOp::Mul, real_op(BinOp::Sub, to.plane(p), from.plane(p)), t.plane());
      planes.push_back(
          lift::spread(real_op(BinOp::Add, from.plane(p), way), fiber.leaf_at(p), count));
    }
    return lift::finish(box, fiber, std::move(planes));
  }
};

Result<Value> mix_colors(const BuiltinCall& call) {
  ArrayRef from = TRY(elements::color_channel(call.name, "v0", call[0]));
  ArrayRef to = TRY(elements::color_channel(call.name, "v1", call[1]));
  Mixture mixture = TRY(Mixture::of(call, *from, *to));
  return mixture.over(TRY(channel_box(call, mixture.count)));
}

/// Over the box of the first operand that has a site for each of the result.
Result<Value> blend_mix(const BuiltinCall& call, const ArrayData& from, const ArrayData& to) {
  Mixture mixture = TRY(Mixture::of(call, from, to));
  for (const ArrayData* field : {&from, &to, call[2].if_array()}) {
    if (field && field->count() == mixture.count) return mixture.over(lift::box_of(*field));
  }
  return mixture.over({{mixture.count}, {}, mixture.count});
}

Result<Value> mix_products(const BuiltinCall& call, const ArrayData& from) {
  const Elem& product = from.elem();
  if (is_field_of(call[1], ElemKind::Product) && call[1].as_array().elem() != product) {
    return base::fail(
        "`{}` between {} and {} — distinct declarations are distinct fibers (R:product-fiber)",
        call.name, fiber::product_named(product), fiber::product_named(call[1].as_array().elem()));
  }
  TRY(fiber::require_same_product(call.name, product, call[1]));
  std::vector<Value> from_parts = fiber::product_parts(from);
  std::vector<Value> to_parts = fiber::product_parts(call[1].as_array());
  return fiber::factorwise(call.name, product, [&](std::size_t k) {
    return call_builtin(call.name, std::array{from_parts[k], to_parts[k], call[2]});
  });
}

Result<Value> mix_sums(const BuiltinCall& call, const ArrayData& from) {
  const Elem& sum = from.elem();
  if (!is_field_of(call[1], ElemKind::Sum)) {
    return base::Failure(fiber::err_sum_pair(call.name, fiber::sum_named(sum), call[1]));
  }
  const ArrayData& to = call[1].as_array();
  if (to.elem() != sum) {
    return base::fail(
        "`{}` between {} and {} — distinct declarations are distinct fibers (R:sum-fiber)",
        call.name, fiber::sum_named(sum), fiber::sum_named(to.elem()));
  }
  fiber::Active left = TRY(fiber::active(call.name, from));
  fiber::Active right = TRY(fiber::active(call.name, to));
  if (left.variant != right.variant) {
    const std::vector<value::Field>& variants = sum.sum_def()->variants;
    return base::fail(
        "`{}` between {} holding `{}` and {} holding `{}` — a blend is the active variant's, and "
        "these values hold different variants (R:sum-fiber)",
        call.name, fiber::sum_named(sum), variants[left.variant].name, fiber::sum_named(to.elem()),
        variants[right.variant].name);
  }
  return fiber::rewrap(call.name, sum, left.variant,
                       call_builtin(call.name, std::array{left.payload, right.payload, call[2]}));
}

Result<Value> mix_fields(const BuiltinCall& call, const ArrayData& from) {
  const Elem& fiber = from.elem();
  if (fiber.is(ElemKind::Product)) return mix_products(call, from);
  if (fiber.is(ElemKind::Sum)) return mix_sums(call, from);
  if (fiber.is(ElemKind::Color)) return mix_colors(call);
  if (!blends(fiber)) return blend_refusal(call.name, fiber);
  const ArrayData* to = call[1].if_array();
  if (to && to->elem() == fiber) return blend_mix(call, from, *to);
  return base::fail("`{}`: both endpoints share one fiber, got {} and {}", call.name,
                    to ? fiber.fmt() : call[0].type_name(),
                    to ? to->elem().fmt() : call[1].type_name());
}

// `interp` and `step`

Result<ArrayRef> value_table(std::string_view name, const Value& values) {
  if (values.is_array() && values.as_array().rank() == 1) return values.array_ref();
  if (auto colors = value::as_colors(values); colors && !colors->empty()) {
    return ArrayData::colors_rgba(*colors);
  }
  if (auto numbers = value::as_series(values)) return ArrayData::series(*std::move(numbers));
  return base::fail(
      "`{}`: the values must be a rank-1 array of one fiber (colors, reals, vectors, rotations); "
      "this argument is {}",
      name, values.type_name());
}

Result<> check_stops(std::string_view name, std::span<const double> stops, std::size_t values) {
  if (stops.size() != values) {
    return base::fail("`{}`: the stops and the values zip — {} stop(s) against {} value(s)", name,
                      stops.size(), values);
  }
  if (stops.empty()) {
    return base::fail("`{}` takes at least one stop (with one stop, every query returns its value)",
                      name);
  }
  if (!std::ranges::all_of(stops, [](double stop) { return std::isfinite(stop); })) {
    return base::fail(
        "`{}`: every stop is finite — they are where the values sit, in the data's own units",
        name);
  }
  if (std::ranges::is_sorted(stops)) return {};
  return base::fail("`{}`: the stops are ordered — sort them, and the values with them", name);
}

/// As a Real or Int field. A number keeps all its digits, whatever the compute width.
Result<ArrayRef> queries_of(std::string_view name, const Value& at) {
  if (std::optional<double> x = value::as_f64(at)) {
    return ArrayData::from_planes({}, Elem::real(), {Plane::single(*x)});
  }
  if (at.is_array() && eval::arith::is_real_or_int(at.as_array().elem())) return at.array_ref();
  return ArrayData::series(TRY(want_series(name, at)));
}

/// The last stop at or before `x`; the first when there is none.
std::size_t stop_before(std::span<const double> stops, double x) {
  if (std::isnan(x)) return 0;
  return std::upper_bound(stops.begin() + 1, stops.end(), x) - (stops.begin() + 1);
}

template <class T>
double fraction_between(T lo, T hi, T x) {
  return lo == hi ? 0 : std::clamp<T>((x - lo) / (hi - lo), 0, 1);
}

Result<Value> select_values(std::span<const double> stops, const ArrayData& table,
                            const ArrayData& queries) {
  std::vector<std::size_t> sites(TRY(value::checked_sites(queries.shape(), table.elem())));
  Component at(queries.plane());
  for (std::size_t i = 0; i < sites.size(); ++i) sites[i] = stop_before(stops, at[i]);
  Planes planes;
  for (const Plane& plane : table.planes()) planes.push_back(plane.take(sites));
  return field_like(queries, table.elem(), std::move(planes));
}

Result<Value> blend_values(std::span<const double> stops, const ArrayData& table,
                           const ArrayData& queries) {
  Component at(queries.plane());
  Ends ends(table);
  BlendRule rule = fiber_blend(table.elem());
  value::Samples last = table.samples_at(stops.size() - 1);
  bool is_single = num::is_single();
  return tabulate(lift::box_of(queries), table.elem(), [&](std::size_t site, SiteOut out) {
    double x = at[site];
    std::size_t c = stop_before(stops, x);
    if (std::isnan(x)) {
      std::ranges::fill(out, std::numeric_limits<double>::quiet_NaN());
    } else if (c + 1 == stops.size()) {
      std::ranges::transform(last, out.begin(), &Sample::as_real);
    } else {
      double t = is_single ? fraction_between<float>(stops[c], stops[c + 1], x)
                           : fraction_between<double>(stops[c], stops[c + 1], x);
      rule(ends[c], ends[c + 1], t, out);
    }
  });
}

}  // namespace

Result<Value> mix(const BuiltinCall& call) {
  const Value& from = call[0];
  if (from.is_int()) return blend_refusal(call.name, Elem::integer());
  if (from.is_array()) return mix_fields(call, from.as_array());
  if (from.is_real() && call[1].is_number() && call[2].is_number()) {
    return Value::real(num::at_width([&]<class T>(T) -> double {
      return cmap::between<T>(from.as_real(), *value::as_f64(call[1]), *value::as_f64(call[2]));
    }));
  }
  if (auto colors = value::as_colors(from); colors && !colors->empty()) return mix_colors(call);
  ArrayRef first = TRY(elements::real_channel(call.name, "v0", from));
  ArrayRef second = TRY(elements::real_channel(call.name, "v1", call[1]));
  return blend_mix(call, *first, *second);
}

Result<Value> interp(const BuiltinCall& call) {
  if (is_field_of(call[1], ElemKind::Product) && call[1].as_array().rank() == 1) {
    const ArrayData& products = call[1].as_array();
    std::vector<Value> parts = fiber::product_parts(products);
    return fiber::factorwise(call.name, products.elem(), [&](std::size_t k) {
      return call_builtin(call.name, std::array{call[0], parts[k], call[2]});
    });
  }
  std::vector<double> stops = TRY(want_series(call.name, call[0]));
  ArrayRef table = TRY(value_table(call.name, call[1]));
  TRY(check_stops(call.name, stops, table->count()));
  bool selects = call.builtin == sorvel::builtins::BuiltinId::Step;
  if (!selects && !blends(table->elem())) return blend_refusal(call.name, table->elem());
  ArrayRef queries = TRY(queries_of(call.name, call[2]));
  return selects ? select_values(stops, *table, *queries) : blend_values(stops, *table, *queries);
}

}  // namespace sorvel_eval::builtins::color
