// Fractions as the builtins handle them: in columns, and in their exact order.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "base/checked.h"
#include "sorvel-eval/vocabulary.h"
#include "sorvel/value/rational.h"

namespace sorvel_eval::builtins::math {

using value::rational::Rat;

/// The denominators must be positive.
inline bool rat_less(Rat a, Rat b) {
  return base::Int128(a.num) * b.den < base::Int128(b.num) * a.den;
}

/// How many fractions one site of a rational fiber holds.
inline std::size_t rat_components(const Elem& fiber) { return fiber.dim() / 2; }

/// Component `k` of every site of a rational field.
std::vector<Rat> rat_column(const ArrayData& field, std::size_t k = 0);

/// The plane of the numerators, and that of the denominators.
Planes rat_planes(std::span<const Rat> column);

/// A single site of a rational fiber.
Value rat_rank0(Elem fiber, std::span<const Rat> components);

}  // namespace sorvel_eval::builtins::math
