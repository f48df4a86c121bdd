// The builtins that grow a collection, or give the samples of a field another shape or order.
#pragma once

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::array {

Result<Value> append(const Call& call);
Result<Value> concat(const Call& call);

/// These share the planes of their argument.
Result<Value> flatten(const Call& call);
Result<Value> reshape(const Call& call);
Result<Value> transpose(const Call& call);

Result<Value> swapaxes(const Call& call);

/// The coordinates of the sites in the order of their keys. Equal keys keep their order.
Result<Value> argsort(const Call& call);

}  // namespace sorvel_eval::builtins::array
