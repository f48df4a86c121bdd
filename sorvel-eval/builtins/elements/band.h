// The elements of a band, which is a canvas with one coordinate, and text on a band or in a plane.
#pragma once

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::elements {

Result<Value> marks(const BuiltinCall& call);
Result<Value> span(const BuiltinCall& call);

/// Draws as many labels as it has both positions and strings for. One string serves every position.
Result<Value> labels(const BuiltinCall& call);

}  // namespace sorvel_eval::builtins::elements
