// Determinants, inverses and linear systems, site by site, by elimination with partial pivoting.
// There is no tolerance: a matrix is singular when a pivot is exactly zero. The compiled kernels
// repeat these steps in this order, so no library may stand in for them.
#pragma once

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::linalg {

Result<Value> det(const BuiltinCall& call);
Result<Value> trace(const BuiltinCall& call);

/// Of a rotation, a square matrix or a metric.
Result<Value> inv(const BuiltinCall& call);

Result<Value> solve(const BuiltinCall& call);

}  // namespace sorvel_eval::builtins::linalg
