// The builtins that read, measure and cut boxes of the index space.
#pragma once

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::array {

/// Whether `value` is one site of the fiber `Space`, even with an extent that is no count.
bool is_box_value(const Value& value);

Result<Value> space(const BuiltinCall& call);
Result<Value> start(const BuiltinCall& call);
Result<Value> upper(const BuiltinCall& call);
Result<Value> shape(const BuiltinCall& call);
Result<Value> len(const BuiltinCall& call);

/// A mark relative to the ends of an axis; or, after a box, the part of it that marks select.
Result<Value> rel(const BuiltinCall& call);

Result<Value> tile(const BuiltinCall& call);
Result<Value> partition(const BuiltinCall& call);
Result<Value> shift(const BuiltinCall& call);
Result<Value> contains(const BuiltinCall& call);

/// `interior` and `exterior`.
Result<Value> grown(const BuiltinCall& call);

}  // namespace sorvel_eval::builtins::array
