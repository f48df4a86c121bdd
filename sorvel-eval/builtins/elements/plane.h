// The elements of a plane canvas. Given 3-vectors, `line` and `segments` make a mesh of the world
// instead, and `points` a cloud.
#pragma once

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::elements {

Result<Value> line(const BuiltinCall& call);
Result<Value> area(const BuiltinCall& call);

/// A cloud leaves its colours to the host when the call has a held channel.
Result<Value> points(const BuiltinCall& call);

Result<Value> segments(const BuiltinCall& call);

}  // namespace sorvel_eval::builtins::elements
