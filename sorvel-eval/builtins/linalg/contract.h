// The inner product. It contracts the vector layers that two fibers share, conjugating the first;
// a Real element scales whatever stands opposite it.
#pragma once

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::linalg {

/// Over products, both give a Map keyed by component.
Result<Value> dot_arrays(std::string_view name, const Value& a, const Value& b);
Result<Value> norm(std::string_view name, const Value& x);

}  // namespace sorvel_eval::builtins::linalg
