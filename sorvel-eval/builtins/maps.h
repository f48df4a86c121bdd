// The builtins over Maps.
#pragma once

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::maps {

/// Reads no entry.
Result<Value> keys(const BuiltinCall& call);

/// Refuses when an entry cannot be read.
Result<Value> values(const BuiltinCall& call);

/// `a <> b`: a key of both takes the second Map's value at the first's position. Refuses, naming
/// the entry, when one cannot be read.
Result<Value> merge(const BuiltinCall& call);

}  // namespace sorvel_eval::builtins::maps
