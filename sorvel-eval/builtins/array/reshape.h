// The builtins that grow a collection, or give the samples of a field another shape or order.
#pragma once

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::array {

Result<Value> append(const BuiltinCall& call);
Result<Value> concat(const BuiltinCall& call);

/// These share the planes of their argument.
Result<Value> flatten(const BuiltinCall& call);
Result<Value> reshape(const BuiltinCall& call);
Result<Value> transpose(const BuiltinCall& call);

Result<Value> swapaxes(const BuiltinCall& call);

/// The coordinates of the sites in the order of their keys. Equal keys keep their order.
Result<Value> argsort(const BuiltinCall& call);

}  // namespace sorvel_eval::builtins::array
