#include "sorvel-eval/builtins/reals.h"

#include "sorvel/value/rational.h"

namespace sorvel_eval::builtins {
namespace {

std::optional<Value> realified_items(const Value::List& items) {
  Value::List reals;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::optional<Value> real = realified(items[i]);
    if (!real) continue;
    if (reals.empty()) reals = items;
    reals[i] = *std::move(real);
  }
  if (reals.empty()) return std::nullopt;
  return Value::list(std::move(reals));
}

}  // namespace

std::optional<Value> realified(const Value& value) {
  if (value.is_list()) return realified_items(value.as_list());
  const ArrayData* field = value.if_array();
  if (!field || !value::rational::is_rational(field->elem())) return std::nullopt;
  if (value.if_site(ElemKind::Rational)) return Value::real(field->rat_at(0).to_f64());
  return Value::array(value::rational::derationalize(*field));
}

Value as_reals(const Value& value) { return realified(value).value_or(value); }

}  // namespace sorvel_eval::builtins
