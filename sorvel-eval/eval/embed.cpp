#include "sorvel-eval/eval/embed.h"

#include "sorvel-eval/arith/promote.h"
#include "sorvel/value/rational.h"

namespace sorvel_eval::eval {
namespace {

ArrayData ints_as_reals(const ArrayData& ints) {
  Planes planes;
  for (const Plane& plane : ints.planes())
    planes.push_back(plane.converted(plane_kind(Leaf::Real)));
  return ints.with_planes(ints.elem().realified(), std::move(planes));
}

std::optional<ArrayData> widened(const ArrayData& field, ElemKind to) {
  using arith::fiber::complexify;
  using value::rational::derationalize;
  switch (field.elem().leaf().kind()) {
    case ElemKind::Int:
      if (to == ElemKind::Rational) return value::rational::rationalize(field);
      if (to == ElemKind::Real) return ints_as_reals(field);
      [[fallthrough]];
    case ElemKind::Real:
      if (to == ElemKind::Complex) return complexify(field);
      break;
    case ElemKind::Rational:
      if (to == ElemKind::Real) return derationalize(field);
      if (to == ElemKind::Complex) return complexify(derationalize(field));
      break;
    case ElemKind::Bool:
    case ElemKind::Vec:
    case ElemKind::Color:
    case ElemKind::Complex:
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
    default: break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Value> embedded(const Value& value, const Elem& fiber) {
  if (value.is_int() && fiber.is(ElemKind::Real)) {
    return Value::real(num::rounded(static_cast<double>(value.as_int())));
  }
  ArrayRef field = arith::fiber::fibered(value);
  std::optional<ArrayData> wider = field ? widened(*field, fiber.leaf().kind()) : std::nullopt;
  if (!wider || wider->elem() != fiber) return std::nullopt;
  return Value::array(*std::move(wider));
}

}  // namespace sorvel_eval::eval
