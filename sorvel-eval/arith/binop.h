// The binary operators of the language, over every kind of value. This is the reference whose bits
// the compiled engines must give.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/checked.h"
#include "sorvel-eval/arith/operators.h"

namespace sorvel_eval::eval::arith::binop {

/// `a op b`. Reals follow the compute width, and Ints and Rationals are exact. Two plain numbers
/// cost no allocation.
Result<Value> binop(BinOp op, const Value& a, const Value& b);

/// `binop` on what a comprehension's body mostly computes: Reals under `+ - * / ^`, and a
/// coordinate moved by an offset. Null wherever `binop` must decide, an Int out of range among
/// them.
[[gnu::always_inline]] inline std::optional<Value> of_numbers(BinOp op, const Value& a,
                                                              const Value& b) {
  if (a.is_real() && b.is_real() && op <= BinOp::Pow) {
    return Value::real(field_op(op, a.as_real(), b.as_real()));
  }
  if (!a.is_int() || !b.is_int() || !is_additive(op)) return std::nullopt;
  std::optional<std::int64_t> moved = op == BinOp::Add ? base::checked_add(a.as_int(), b.as_int())
                                                       : base::checked_sub(a.as_int(), b.as_int());
  if (!moved) return std::nullopt;
  return Value::integer(*moved);
}

/// Whether `x * y` multiplies Reals site by site: a Real field by a number or by a Real field over
/// its box. Such a product cannot refuse.
bool is_real_product(const Value& x, const Value& y);

/// `x * y + z`, `z + x * y`, `x * y - z` or `z - x * y`, as `op` and `product_first` say, for an
/// `is_real_product`, in one loop with the bits of the two operators; null unless `z` is a Real
/// field over the box of the product.
std::optional<Value> combined_product(BinOp op, bool product_first, const Value& x, const Value& y,
                                      const Value& z);

/// The text of a Str, or those of a List of Str that is not empty. They borrow from `value`.
std::optional<std::vector<std::string_view>> strings_of(const Value& value);

}  // namespace sorvel_eval::eval::arith::binop
