// The products of the geometric fibers: rotations, matrices, forms and metrics.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sorvel-eval/arith/operators.h"

namespace sorvel_eval::eval::arith::fiber {

inline bool is_rotation(const Elem& fiber) {
  return fiber.is(ElemKind::SO2) || fiber.is(ElemKind::SO3);
}

/// The plane of entry (i, j) of a Metric of dimension `n`, whichever index is the greater.
constexpr std::size_t metric_plane(std::size_t n, std::size_t i, std::size_t j) {
  std::size_t row = i < j ? i : j;
  return row * (2 * n + 1 - row) / 2 + (i + j - 2 * row);
}

/// An operand is a rotation. Only `*` within one group has a value.
Result<Value> group_binop(BinOp op, const Value& a, const Value& b);

/// `a @ b`, of any two values.
Result<Value> action_binop(const Value& a, const Value& b);

/// `*` between two fields of Mat, and `^` between two of Form.
Result<Value> mat_product(const ArrayData& a, const ArrayData& b);
Result<Value> wedge(const ArrayData& a, const ArrayData& b);

/// Multiplies or divides every component of `section` by the Real or Int field `number`.
/// `number_first` is the order in which they were written, which a refusal keeps.
Result<Value> scale_sections(BinOp op, const ArrayData& section, const ArrayData& number,
                             bool number_first);

/// Why `*`, `/` or `^` does not combine these fibers.
std::string err_fiber_scale(BinOp op, const Elem& a, const Elem& b);

/// The subsets of `k` of the numbers below `n`, each ascending, in the order of a Form's planes.
std::vector<std::vector<std::size_t>> subsets(std::size_t n, std::size_t k);

}  // namespace sorvel_eval::eval::arith::fiber
