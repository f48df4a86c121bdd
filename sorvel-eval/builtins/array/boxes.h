// The builtins that read, measure and cut boxes of the index space.
#pragma once

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::array {

/// Whether `value` is one site of the fiber `Space`, even with an extent that is no count.
bool is_box_value(const Value& value);

Result<Value> space(const Call& call);
Result<Value> start(const Call& call);
Result<Value> upper(const Call& call);
Result<Value> shape(const Call& call);
Result<Value> len(const Call& call);

/// A mark relative to the ends of an axis; or, after a box, the part of it that marks select.
Result<Value> rel(const Call& call);

Result<Value> tile(const Call& call);
Result<Value> partition(const Call& call);
Result<Value> shift(const Call& call);
Result<Value> contains(const Call& call);

/// `interior` and `exterior`.
Result<Value> grown(const Call& call);

}  // namespace sorvel_eval::builtins::array
