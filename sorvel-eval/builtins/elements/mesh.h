// The elements that draw primitives through indexed vertices, in a plane or in the world.
#pragma once

#include <string_view>

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::elements {

Result<Value> faces(const BuiltinCall& call);
Result<Value> edges(const BuiltinCall& call);

/// The edges between neighbours in a table of 3-vectors, refused in the name of `name`.
Result<Value> world_polyline(std::string_view name, ArrayRef table, const Value& color,
                             const Value& width);

/// The edges from each 3-vector of `from` to the one at the same position of `to`.
Result<Value> world_segments(std::string_view name, const ArrayData& from, const ArrayData& to,
                             const Value& color, const Value& width);

}  // namespace sorvel_eval::builtins::elements
