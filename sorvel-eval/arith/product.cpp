#include "sorvel-eval/arith/product.h"

#include <optional>

#include "sorvel-eval/arith/binop.h"
#include "sorvel-eval/arith/lift.h"
#include "sorvel/value/map.h"

namespace sorvel_eval::eval::arith::fiber {
namespace {

namespace lift = arith::lift;

Result<std::vector<Value>> each_component(std::string_view op, const Elem& product,
                                          FactorStep step) {
  std::size_t count = product.product_def()->fields.size();
  std::vector<Value> results;
  results.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Result<Value> result = step(i);
    if (!result) return base::Failure(err_component(op, product, i, result.error()));
    results.push_back(*std::move(result));
  }
  return results;
}

Result<> require_declared_fiber(std::string_view op, const Elem& product,
                                const value::Field& component, const Value& part) {
  std::optional<Elem> fiber = part.site_fiber();
  if (!fiber) {
    return base::fail("`{}` over {}: component `{}` returned {}, which is no fiber", op,
                      product_named(product), component.name, part.type_name());
  }
  if (*fiber == component.fiber) return {};
  return base::fail(
      "`{0}` over {1}: component `{2}` must stay {3}; `{0}` returns {4} there — a product keeps "
      "its declared components (R:product-fiber)",
      op, product_named(product), component.name, component.fiber.fmt(), fiber->fmt());
}

/// What an operand of an operator gives to each of `count` components.
std::vector<Value> operand_parts(const Value& operand, std::size_t count) {
  return operand.is_array() ? product_parts(operand.as_array()) : std::vector(count, operand);
}

}  // namespace

std::vector<Value> product_parts(const ArrayData& field) {
  const value::ProductDef& def = *field.elem().product_def();
  std::vector<Value> parts;
  parts.reserve(def.fields.size());
  for (std::size_t i = 0; i < def.fields.size(); ++i) {
    parts.push_back(Value::array(field.part(def.fields[i].fiber, def.offset(i))));
  }
  return parts;
}

Result<Value> product_join(std::string_view op, const Elem& product, std::span<const Value> parts) {
  const std::vector<value::Field>& components = product.product_def()->fields;
  for (std::size_t i = 0; i < components.size(); ++i) {
    TRY(require_declared_fiber(op, product, components[i], parts[i]));
  }
  Result<lift::Lift> box = lift::shared_box(op, parts);
  if (!box) {
    return base::fail("`{}` over {}: the components returned over different boxes", op,
                      product_named(product));
  }
  TRY(value::checked_sites(box->shape, product));

  Planes planes;
  planes.reserve(product.dim());
  for (const Value& part : parts) {
    ArrayRef field = lift::as_field(part);
    for (const Plane& plane : field->planes()) {
      planes.push_back(plane.size() == box->count ? plane : plane.repeat(0, box->count));
    }
  }
  return lift::finish(*box, product, std::move(planes));
}

Result<Value> factorwise(std::string_view op, const Elem& product, FactorStep step) {
  std::vector<Value> results = TRY(each_component(op, product, step));
  return product_join(op, product, results);
}

Result<Value> factorwise_map(std::string_view op, const Elem& product, FactorStep step) {
  std::vector<Value> results = TRY(each_component(op, product, step));
  std::vector<std::string> names;
  for (const value::Field& component : product.product_def()->fields) {
    names.push_back(component.name);
  }
  return value::within_depth(Value::map(value::MapVal::held(std::move(names), std::move(results))));
}

Result<Value> product_binop(arith::BinOp op, const Value& a, const Value& b) {
  std::string_view symbol = arith::binop::op_sym(op);
  bool product_first = arith::is_field_of(a, ElemKind::Product);
  const Elem& product = (product_first ? a : b).as_array().elem();
  const Value& other = product_first ? b : a;

  if (!other.is_number()) TRY(require_same_product(symbol, product, other));

  std::size_t count = product.product_def()->fields.size();
  std::vector<Value> left = operand_parts(a, count);
  std::vector<Value> right = operand_parts(b, count);
  return factorwise(symbol, product,
                    [&](std::size_t i) { return arith::binop::binop(op, left[i], right[i]); });
}

Result<> require_same_product(std::string_view op, const Elem& product, const Value& other) {
  if (!arith::is_field_of(other, ElemKind::Product)) {
    return base::fail(
        "`{}` between {} and {} — a product combines with its own fiber factor by factor, or with "
        "a number lifted into every component (R:product-fiber)",
        op, product_named(product), other.type_name());
  }
  if (other.as_array().elem() == product) return {};
  return base::fail(
      "`{}` between {} and {} — a fiber is its components, and these state different ones "
      "(R:product-fiber)",
      op, product_named(product), product_named(other.as_array().elem()));
}

std::string err_component(std::string_view op, const Elem& product, std::size_t component,
                          std::string_view why) {
  return base::format("`{}` over {}: component `{}`: {}", op, product_named(product),
                      product.product_def()->fields[component].name, why);
}

}  // namespace sorvel_eval::eval::arith::fiber
