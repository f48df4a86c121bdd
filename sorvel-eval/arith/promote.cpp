#include "sorvel-eval/arith/promote.h"

#include <optional>

#include "sorvel-eval/arith/lift.h"
#include "sorvel-eval/arith/plane_loops.h"
#include "sorvel/value/rational.h"

namespace sorvel_eval::eval::arith::fiber {
namespace {

enum class Number : std::uint8_t { Int, Rational, Real, Complex };

std::optional<Number> number_of(const Elem& fiber) {
  switch (fiber.is(ElemKind::Vec) ? fiber.leaf().kind() : fiber.kind()) {
    case ElemKind::Int: return Number::Int;
    case ElemKind::Rational: return Number::Rational;
    case ElemKind::Real: return Number::Real;
    case ElemKind::Complex: return Number::Complex;
    case ElemKind::Bool:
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
    case ElemKind::Affine:
    default: return std::nullopt;
  }
}

/// `to` lies above `from` on the chain.
ArrayData raised(const ArrayData& field, Number from, Number to) {
  if (to == Number::Rational) return value::rational::rationalize(field);
  if (from == Number::Rational) {
    ArrayData reals = value::rational::derationalize(field);
    return to == Number::Real ? reals : complexify(reals);
  }
  if (to == Number::Complex) return complexify(field);
  return field.with_planes(field.elem().realified(),
                           loops::planes_as(field, value::plane_kind(Leaf::Real)));
}

}  // namespace

bool promotes(const Elem& fiber) { return number_of(fiber).has_value(); }

std::optional<ArrayData> widened(const ArrayData& field, const Elem& to) {
  std::optional<Number> from = number_of(field.elem());
  std::optional<Number> onto = number_of(to);
  if (!from || !onto || *onto <= *from) return std::nullopt;
  return raised(field, *from, *onto);
}

std::pair<ArrayRef, ArrayRef> promoted(ArrayRef a, ArrayRef b) {
  std::optional<Number> left = number_of(a->elem());
  std::optional<Number> right = number_of(b->elem());
  if (left && right) {
    if (*left < *right) a = raised(*a, *left, *right);
    if (*right < *left) b = raised(*b, *right, *left);
  }
  return {std::move(a), std::move(b)};
}

ArrayData complexify(const ArrayData& field) {
  PlaneKind kind = value::plane_kind(Leaf::Real);
  Plane zeros = Plane::zeros(kind, field.count());
  Planes planes;
  for (const Plane& plane : field.planes()) {
    planes.push_back(plane.converted(kind));
    planes.push_back(zeros);
  }
  return field.with_planes(field.elem().complexified(), std::move(planes));
}

ArrayRef fibered(const Value& value) {
  return value.is_bool() ? ArrayRef() : arith::lift::as_field(value);
}

ArrayData int_rank0(std::int64_t n) {
  return ArrayData::from_planes({}, Elem::integer(), {Plane::single(n)});
}

}  // namespace sorvel_eval::eval::arith::fiber
