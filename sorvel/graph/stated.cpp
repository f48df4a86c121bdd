#include "sorvel/graph/stated.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/match.h"
#include "base/text.h"
#include "sorvel/graph/held_contents.h"
#include "sorvel/graph/wording.h"
#include "sorvel/value/rational.h"
#include "sorvel/value/read.h"
#include "sorvel/value/value.h"

namespace sorvel::graph::fit {
namespace {

using value::ArrayData;
using value::Elem;
using value::ElemKind;
using value::Field;
using value::Leaf;
using value::Plane;
using value::PlaneKind;
using value::Value;

template <class... Codes>
bool is_one_of(ArgShape shape, Codes... codes) {
  return ((shape.code == codes) || ...);
}

bool fiber_admits(const Elem& fiber, ArgShape shape) {
  using enum ArgShape::Code;
  switch (fiber.kind()) {
    case ElemKind::Real: return is_one_of(shape, Int, Real);
    case ElemKind::Int: return is_one_of(shape, Int);
    case ElemKind::Bool: return is_one_of(shape, Int, Real, Bool);
    case ElemKind::Complex: return is_one_of(shape, Int, Real, Compound);
    case ElemKind::Rational:
    case ElemKind::Vec:
    case ElemKind::Color:
    case ElemKind::Site:
    case ElemKind::Extent:
    case ElemKind::SO2:
    case ElemKind::SO3:
    case ElemKind::Mat:
    case ElemKind::Form:
    case ElemKind::Metric:
    case ElemKind::Product:
    case ElemKind::Sum:
    case ElemKind::Affine: return is_one_of(shape, Compound);
  }
  std::unreachable();
}

bool protocol_admits(std::string_view name, ArgShape shape) {
  using enum ArgShape::Code;
  if (name == "Shape") return is_one_of(shape, Int, List);
  if (name == "Frame" || name == "Interval") {
    return shape.code == Compound || (shape.code == List && shape.items == 2);
  }
  if (name == "Color") return is_one_of(shape, Str, List, Compound);
  if (name == "Scalar") return is_one_of(shape, Int, Real);
  return name != "IndexSpace" || shape.code == List;
}

std::string leaf_name(Leaf leaf) { return Elem::of(leaf).fmt(); }

std::string member_names(std::span<const Field> members) {
  return base::join(members, ", ", [](const Field& member) { return in_backticks(member.name); });
}

/// Whether `product` is the leaves of `stated` under the names 0, 1, 2 and so on, as a file holds
/// a fiber whose own names it does not know.
bool lists_leaves_of(const value::ProductDef& product, const Elem& stated) {
  if (product.fields.size() != stated.dim()) return false;
  for (std::size_t i = 0; i < product.fields.size(); ++i) {
    if (product.fields[i].name != std::to_string(i)) return false;
  }
  return true;
}

/// Compares two products or two sums; `noun` is what their members are called.
Result<> members_fit(const Elem& stated, const Elem& got, std::string_view noun) {
  auto members_of = [](const Elem& fiber) -> std::span<const Field> {
    return fiber.sum_def() ? fiber.sum_def()->variants : fiber.product_def()->fields;
  };
  std::span<const Field> wanted = members_of(stated);
  std::span<const Field> given = members_of(got);
  if (wanted.size() != given.size()) {
    return base::fail("`{}` states {} and `{}` states {}", stated.fmt(),
                      counted(wanted.size(), noun), got.fmt(), given.size());
  }
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (wanted[i].name != given[i].name) {
      return base::fail("the {}s are named in the order {} where {} is stated", noun,
                        member_names(given), member_names(wanted));
    }
    if (Result<> fits = fits_layout(wanted[i].fiber, given[i].fiber); !fits) {
      return base::fail("{} `{}`: {}", noun, wanted[i].name, fits.error());
    }
  }
  return {};
}

Result<> product_fits(const Elem& stated, const Elem& got) {
  if (!got.product_def()) {
    return base::fail(
        "`{}` names its components and `{}` states none, so no component of the two can be held "
        "against another",
        stated.fmt(), got.fmt());
  }
  bool is_flat = std::ranges::all_of(stated.product_def()->fields, &Elem::is_scalar, &Field::fiber);
  if (!is_flat && lists_leaves_of(*got.product_def(), stated)) return leaves_fit(stated, got);
  return members_fit(stated, got, "component");
}

Result<> sum_fits(const Elem& stated, const Elem& got) {
  const value::SumDef& sum = *stated.sum_def();
  if (got.sum_def()) return members_fit(stated, got, "variant");
  if (const value::ProductDef* product = got.product_def()) {
    if (product->fields.size() == sum.variants.size() + 1 && product->fields[0].name == "tag") {
      return fits_layout(sum.as_product(), got);
    }
    if (lists_leaves_of(*product, stated)) return leaves_fit(stated, got);
  }
  return base::fail(
      "`{}` states the variants {} and a value of it holds exactly one of them; write the variant "
      "this value means, `(A: …)`",
      stated.fmt(), member_names(sum.variants));
}

Result<bool> truth(double sample) {
  if (sample == 0 || sample == 1) return sample == 1;
  return base::fail("a stated `Bool` reads 0 and 1, and this value holds {}",
                    std::isnan(sample) ? "NaN" : base::format("{}", sample));
}

Result<Plane> truths(const Plane& plane) {
  if (plane.kind() == PlaneKind::Bool) return plane;
  for (std::size_t i = 0; i < plane.size(); ++i) TRY(truth(plane.real(i)));
  return plane.converted(PlaneKind::Bool);
}

Result<Plane> as_leaf(const Plane& plane, Leaf stated, std::size_t position) {
  if (stated == Leaf::Bool) return truths(plane);
  Leaf stored = plane.kind() == PlaneKind::I64    ? Leaf::Int
                : plane.kind() == PlaneKind::Bool ? Leaf::Bool
                                                  : Leaf::Real;
  if (stored == stated) return plane;
  if (stored == Leaf::Int) return plane.converted(PlaneKind::F64);
  return base::fail("leaf {} is stated {} and stored {}", position, leaf_name(stated),
                    leaf_name(stored));
}

/// A List of numbers as a series, and fractions as Reals, where the statement asks for those.
Value adapted(const Fit& fit, const Value& given) {
  if (const Value::List* items = given.if_list(); items && fit.rank == 1) {
    if (items->empty()) return Value::series({});
    if (auto numbers = value::as_series(given)) return Value::series(*std::move(numbers));
  }
  auto is_rational = [](const Elem& fiber) { return fiber.leaf().is(ElemKind::Rational); };
  const ArrayData* array = given.if_array();
  if (array && is_rational(array->elem()) && !is_rational(fit.fiber) &&
      std::ranges::none_of(fit.one_of, is_rational)) {
    return Value::array(value::rational::derationalize(*array));
  }
  return given;
}

std::optional<Elem> fiber_of(const Value& value) {
  if (value.is_real()) return Elem::real();
  if (value.is_int()) return Elem::integer();
  if (value.is_bool()) return Elem::boolean();
  return value.is_array() ? std::optional(value.as_array().elem()) : std::nullopt;
}

/// A plain value held where a scalar fiber is stated, as `refibered` holds the samples of a field:
/// none where the statement asks for more than one scalar, and where the value does not fit, which
/// the layout then tells.
std::optional<Value> held_plainly(const Fit& fit, const Value& value) {
  if (fit.rank || !fit.one_of.empty()) return std::nullopt;
  if (value.is_bool()) return fit.fiber.is(ElemKind::Bool) ? std::optional(value) : std::nullopt;
  if (!value.is_int() && !value.is_real()) return std::nullopt;
  double sample = value.is_int() ? static_cast<double>(value.as_int()) : value.as_real();
  if (fit.fiber.is(ElemKind::Real)) return value.is_real() ? value : Value::real(sample);
  if (fit.fiber.is(ElemKind::Int)) return value.is_int() ? std::optional(value) : std::nullopt;
  if (!fit.fiber.is(ElemKind::Bool)) return std::nullopt;
  Result<bool> held = truth(sample);
  return held ? std::optional(Value::boolean(*held)) : std::nullopt;
}

/// A plain value gets its plane directly, since an Int would not survive a trip through a double.
ArrayData as_field(const Value& value, const Elem& fiber) {
  if (const ArrayData* array = value.if_array()) return *array;
  Plane plane = value.is_real()  ? Plane::single(value.as_real())
                : value.is_int() ? Plane::single(value.as_int())
                                 : Plane::single<std::uint8_t>(value.as_bool());
  return ArrayData::from_planes({}, fiber, {std::move(plane)});
}

Result<Elem> target_fiber(const Fit& fit, const Elem& got, std::string_view text) {
  if (fit.one_of.empty()) {
    TRY(fits_layout(fit.fiber, got));
    return fit.fiber;
  }
  if (std::ranges::count(fit.one_of, got) > 0) return got;
  for (const Elem& instance : fit.one_of) {
    if (fits_layout(instance, got)) return instance;
  }
  auto spelled = [](const Elem& instance) { return in_backticks(instance.fmt()); };
  return base::fail("`{}` holds one of {}, and `{}` fits none of them", text,
                    base::join(fit.one_of, ", ", spelled), got.fmt());
}

/// `given` laid out as `fit` states, where it is more than a plain value held to a scalar.
Result<Value> laid_out(const Fit& fit, const Value& given, std::string_view text) {
  Value value = adapted(fit, given);
  std::optional<Elem> got = fiber_of(value);
  if (!got) {
    if (fit.protocol) return value;
    return base::Failure(states_no_fiber(value_desc(value)));
  }
  Elem target = TRY(fit.held_fiber(*got, value.is_array() ? value.as_array().rank() : 0, text));
  if (*got == target) return value;
  return Value::array(TRY(refibered(as_field(value, *got), target)));
}

}  // namespace

std::string arg_shape_desc(ArgShape shape) {
  switch (shape.code) {
    case ArgShape::Int: return "an Int";
    case ArgShape::Real: return "a Real";
    case ArgShape::Bool: return "a Bool";
    case ArgShape::Str: return "a Str";
    case ArgShape::None: return "`none`";
    case ArgShape::List: return base::format("a List of {}", shape.items);
    case ArgShape::Compound: return "a compound fiber value";
    case ArgShape::Unread: return "a value of an unread fiber";
  }
  base::unreachable("every argument shape has its words");
}

std::string value_desc(const Value& value) {
  if (value.is_str()) return arg_shape_desc({ArgShape::Str});
  if (value.is_none()) return arg_shape_desc({ArgShape::None});
  std::optional<Elem> fiber = value.site_fiber();
  if (!fiber) return value.type_name();
  return value_desc(*fiber, value.is_array() ? value.as_array().rank() : 0);
}

std::string value_desc(const Elem& elem, std::size_t rank) {
  // A field of one site of a scalar fiber is that scalar.
  if (rank == 0 && elem.is(ElemKind::Int)) return arg_shape_desc({ArgShape::Int});
  if (rank == 0 && elem.is(ElemKind::Real)) return arg_shape_desc({ArgShape::Real});
  if (rank == 0 && elem.is(ElemKind::Bool)) return arg_shape_desc({ArgShape::Bool});
  std::string words = base::format("a `{}`", elem.fmt());
  return rank == 0 ? words : base::format("{} at rank {}", words, rank);
}

std::string states_no_fiber(std::string_view got) {
  return base::format("a stated fiber describes what one site holds, and {} states none", got);
}

std::optional<StatedFiber> Proto::stated_fiber() const {
  if (const auto* one = as<Fiber>()) return StatedFiber{one->fiber};
  if (const auto* array = as<Array>()) return StatedFiber{array->fiber, array->rank};
  if (const auto* generic = as<Generic>(); generic && !generic->instances.empty()) {
    return StatedFiber{generic->instances.front()};
  }
  if (const auto* protocol = as<Protocol>(); protocol && protocol->name == "Color") {
    return StatedFiber{Elem::color()};
  }
  return std::nullopt;
}

bool Proto::refuses(ArgShape shape) const {
  bool is_compound = shape.code == ArgShape::Compound;
  bool is_list = shape.code == ArgShape::List;
  bool admitted = base::match(
      form, [](Any) { return true; }, [&](const Family&) { return is_compound; },
      [&](const Fiber& one) { return fiber_admits(one.fiber, shape); },
      [&](const Generic&) { return is_compound; }, [&](Str) { return shape.code == ArgShape::Str; },
      [](const Map&) { return false; }, [&](const Array&) { return is_list || is_compound; },
      [&](const List&) { return is_list; },
      [&](const Protocol& protocol) { return protocol_admits(protocol.name, shape); },
      [&](const ViewProtocol&) { return is_list || is_compound; });
  return !admitted && shape.code != ArgShape::Unread;
}

Result<Value> Fit::fitted(const Value& given, std::string_view text) const {
  if (std::optional<Value> held = held_plainly(*this, given)) return *std::move(held);
  return laid_out(*this, given, text);
}

Result<Elem> Fit::held_fiber(const Elem& got, std::size_t own_rank, std::string_view text) const {
  if (rank && *rank != own_rank) {
    return base::fail("`{}` states rank {} and the value stands at rank {}", text, *rank, own_rank);
  }
  if (got == fiber) return got;
  return target_fiber(*this, got, text);
}

bool Fit::holds_unchanged(const Elem& got, std::size_t own_rank) const {
  if (!within.empty() || (rank && *rank != own_rank)) return false;
  return got == fiber || std::ranges::count(one_of, got) > 0;
}

Result<Value> Stated::hold(const Value& value) const {
  if (value.is_none() && fit.optional) return value;
  if (!fit.within.empty()) return held_contents(*this, value);
  Result<Value> held = fit.fitted(value, text);
  if (!held) return base::Failure(refusal(value_desc(value), held.error()));
  return held;
}

std::string Stated::refusal(std::string_view got, std::string_view detail) const {
  return base::format("{}: expected `{}`, got {}{}; the fiber is stated at {}", subject, text, got,
                      detail.empty() ? "" : base::format(" ({})", detail), place);
}

// This recursion needs no guard of its own: no fiber is deeper than `value::within_depth` allows.
Result<> fits_layout(const Elem& stated, const Elem& got) {
  if (stated == got) return {};
  if (stated.product_def()) return product_fits(stated, got);
  if (stated.sum_def()) return sum_fits(stated, got);
  if (const value::SumDef* sum = got.sum_def()) {
    return base::fail(
        "`{}` states the variants {} and `{}` states none, so no variant of it can be held against "
        "this fiber",
        got.fmt(), member_names(sum->variants), stated.fmt());
  }
  if (stated.is_scalar() != got.is_scalar()) {
    return base::fail(
        "`{}` and `{}` are not one layout: a scalar fiber holds one leaf standing alone, and a "
        "compound fiber holds its leaves in a stated order",
        stated.fmt(), got.fmt());
  }
  return leaves_fit(stated, got);
}

Result<> leaves_fit(const Elem& stated, const Elem& got) {
  if (stated.dim() != got.dim()) {
    return base::fail("`{}` holds {} leaves per site and `{}` holds {}", stated.fmt(), stated.dim(),
                      got.fmt(), got.dim());
  }
  for (std::size_t i = 0; i < stated.dim(); ++i) {
    Leaf wanted = stated.leaf_at(i);
    Leaf given = got.leaf_at(i);
    if (wanted == given || wanted == Leaf::Bool || given == Leaf::Int) continue;
    return base::fail("leaf {} of `{}` is {} and the value's is {}", i, stated.fmt(),
                      leaf_name(wanted), leaf_name(given));
  }
  return {};
}

Result<ArrayData> refibered(const ArrayData& array, const Elem& stated) {
  value::Planes planes;
  for (std::size_t i = 0; i < stated.dim(); ++i) {
    planes.push_back(TRY(as_leaf(array.plane(i), stated.leaf_at(i), i)));
  }
  return array.with_planes(stated, std::move(planes));
}

}  // namespace sorvel::graph::fit
