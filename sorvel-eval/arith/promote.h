// Brings operands to one kind of number, along the chain Int, Rational, Real, Complex.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "sorvel-eval/vocabulary.h"

namespace sorvel_eval::eval::arith::fiber {

/// Whether `fiber` is on the chain, inside its Vec layers.
bool promotes(const Elem& fiber);

/// `field` with the numbers of `to`, inside its Vec layers; nothing when they do not lie above its
/// own on the chain.
std::optional<ArrayData> widened(const ArrayData& field, const Elem& to);

/// Converts the operand that is lower on the chain, and shares the other. When either is not on the
/// chain, both come back as they are.
std::pair<ArrayRef, ArrayRef> promoted(ArrayRef a, ArrayRef b);

/// A field of Reals or Ints, or of vectors of them, with imaginary parts of zero.
ArrayData complexify(const ArrayData& field);

/// A number as a single site, and a field as itself; null for any other value, a Bool included.
ArrayRef fibered(const Value& value);

ArrayData int_rank0(std::int64_t n);

}  // namespace sorvel_eval::eval::arith::fiber
