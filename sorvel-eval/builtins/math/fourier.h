// The discrete Fourier transform over every axis of a field, and its inverse.
#pragma once

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::math {

/// Both compute in doubles at either width. Only the inverse scales, by the number of sites.
Result<Value> dft(const BuiltinCall& call);
Result<Value> idft(const BuiltinCall& call);

}  // namespace sorvel_eval::builtins::math
