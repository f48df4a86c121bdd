// Operations on declared sums, which are those of the variant held, and the two reads of `match`.
// Throughout, `sum` is a Sum fiber, and `op` is the operator or the builtin that refusals name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "sorvel-eval/arith/operators.h"

namespace sorvel_eval::eval::arith::fiber {

/// The declared name, or the variants written out.
inline std::string sum_named(const Elem& sum) { return sum.fmt(); }

struct Active {
  std::size_t variant;
  Value payload;
};

/// The variant that every site of a field of sums holds; a field without sites holds the first.
Result<Active> active(std::string_view op, const ArrayData& field);

/// Puts what an operation made of a payload back under its variant. A refusal comes back inside
/// `err_variant`.
Result<Value> rewrap(std::string_view op, const Elem& sum, std::size_t variant,
                     const Result<Value>& outcome);

/// `+ - * / ^` where an operand is a sum: the other holds the same variant, or is a number.
Result<Value> sum_binop(arith::BinOp op, const Value& a, const Value& b);

/// The index of the variant that a single sum holds, as an Int.
Result<Value> sum_tag(const Value& scrutinee);

/// The payload of `variant`, whether or not it is the one held.
Result<Value> sum_payload(const Value& scrutinee, std::size_t variant);

/// Refuses two sums that are different fibers.
Result<> require_same_sum(std::string_view op, const Elem& a, const Elem& b);

/// The sum written `sum_text` does not combine with `other`.
std::string err_sum_pair(std::string_view op, std::string_view sum_text, const Value& other);

/// Two sums of one fiber hold different variants.
std::string err_variants_differ(std::string_view op, const Elem& a, std::size_t a_variant,
                                const Elem& b, std::size_t b_variant);

/// Says in which variant the refusal `why` arose.
std::string err_variant(std::string_view op, const Elem& sum, std::size_t variant,
                        std::string_view why);

}  // namespace sorvel_eval::eval::arith::fiber
