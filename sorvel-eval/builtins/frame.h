// The builtins that make and measure intervals: frames, their ticks, and the spans of samples and
// of figure elements.
#pragma once

#include <cstddef>

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::frame {

Result<Value> frame(const BuiltinCall& call);
Result<Value> ticks(const BuiltinCall& call);
Result<Value> pad(const BuiltinCall& call);
Result<Value> width(const BuiltinCall& call);
Result<Value> center(const BuiltinCall& call);

/// The least interval that holds every finite sample.
Result<Value> extent(const BuiltinCall& call);

/// The same along `axis` of the elements in nested Lists; `none` when there are no elements.
Result<Value> elem_extent(const BuiltinCall& call, std::size_t axis);

}  // namespace sorvel_eval::builtins::frame
