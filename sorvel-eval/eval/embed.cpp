#include "sorvel-eval/eval/embed.h"

#include "sorvel-eval/arith/promote.h"

namespace sorvel_eval::eval {

std::optional<Value> embedded(const Value& value, const Elem& fiber) {
  if (value.is_int() && fiber.is(ElemKind::Real)) {
    return Value::real(num::rounded(static_cast<double>(value.as_int())));
  }
  ArrayRef field = arith::fiber::fibered(value);
  std::optional<ArrayData> wider = field ? arith::fiber::widened(*field, fiber) : std::nullopt;
  if (!wider || wider->elem() != fiber) return std::nullopt;
  return Value::array(*std::move(wider));
}

}  // namespace sorvel_eval::eval
