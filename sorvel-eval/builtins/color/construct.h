// The constructors of colours. They convert to linear light on the way in, and clamp nothing.
#pragma once

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::color {

/// `rgb` and `rgba`.
Result<Value> rgb(const BuiltinCall& call);

Result<Value> oklch(const BuiltinCall& call);
Result<Value> hex(const BuiltinCall& call);

}  // namespace sorvel_eval::builtins::color
