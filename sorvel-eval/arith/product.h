// Operations on declared products, which go component by component. Throughout, `product` is a
// Product fiber, and `op` is the operator or the builtin that refusals name.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/function_ref.h"
#include "sorvel-eval/arith/operators.h"

namespace sorvel_eval::eval::arith::fiber {

/// The declared name, or the components written out.
inline std::string product_named(const Elem& product) { return product.fmt(); }

/// The components of a field of products, which share its planes.
std::vector<Value> product_parts(const ArrayData& field);

/// The way back. Every part must have its declared fiber; single values spread over the box of
/// those that are fields.
Result<Value> product_join(std::string_view op, const Elem& product, std::span<const Value> parts);

/// What an operation gives for the component of that index.
using FactorStep = base::FunctionRef<Result<Value>(std::size_t)>;

/// The results of `step`, joined as a `product` again, or held in a Map under the components'
/// names. The first refusal comes back inside `err_component`.
Result<Value> factorwise(std::string_view op, const Elem& product, FactorStep step);
Result<Value> factorwise_map(std::string_view op, const Elem& product, FactorStep step);

/// `+ - * / ^` where an operand is a product: the other is one of the same fiber, or a number.
Result<Value> product_binop(arith::BinOp op, const Value& a, const Value& b);

/// Refuses an `other` operand that does not hold `product` too.
Result<> require_same_product(std::string_view op, const Elem& product, const Value& other);

/// Says in which component the refusal `why` arose.
std::string err_component(std::string_view op, const Elem& product, std::size_t component,
                          std::string_view why);

}  // namespace sorvel_eval::eval::arith::fiber
