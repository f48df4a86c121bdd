// Widens numbers along Int, Rational, Real, Complex, to a fiber that the kind analysis chose.
#pragma once

#include <optional>

#include "sorvel-eval/vocabulary.h"

namespace sorvel_eval::eval {

/// The fiber of a number or an array; nothing for any other value, a plain Bool included.
inline std::optional<Elem> number_fiber(const Value& value) {
  if (value.is_real()) return Elem::real();
  if (value.is_int()) return Elem::integer();
  return value.is_array() ? std::optional(value.as_array().elem()) : std::nullopt;
}

/// `value` over the same box at the wider `fiber`; nothing when that is not wider than its own.
std::optional<Value> embedded(const Value& value, const Elem& fiber);

}  // namespace sorvel_eval::eval
