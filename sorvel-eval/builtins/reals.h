// Fractions read as Reals, for the builtins that compute in floating point.
#pragma once

#include <optional>

#include "sorvel-eval/vocabulary.h"

namespace sorvel_eval::builtins {

/// `value` with its fractions read as Reals, also inside Lists; nothing when it holds none.
std::optional<Value> realified(const Value& value);

/// As `realified`, but a value without fractions is its own answer.
Value as_reals(const Value& value);

}  // namespace sorvel_eval::builtins
