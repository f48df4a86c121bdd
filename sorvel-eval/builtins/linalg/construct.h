// The constructors of matrices, rotations, metrics and covectors. They compute in doubles and round
// once, and over fields of one box they give a field over it.
#pragma once

#include <optional>
#include <vector>

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::linalg {

Result<Value> mat_ctor(const BuiltinCall& call);
Result<Value> diag(const BuiltinCall& call);
Result<Value> rot_ctor(const BuiltinCall& call);
Result<Value> covec(const BuiltinCall& call);

/// From one symmetric matrix, or from the components of the upper triangle.
Result<Value> metric(const BuiltinCall& call);

/// The metric mᵀ g m.
Result<Value> pull(const BuiltinCall& call);

/// As `value::as_series`, but a List with a gap gives nothing.
std::optional<std::vector<double>> stated_numbers(const Value& value);

}  // namespace sorvel_eval::builtins::linalg
