// The builtins that make complex numbers and take them apart, and their elementary functions.
#pragma once

#include "sorvel-eval/builtins/handler.h"

namespace sorvel_eval::builtins::math {

/// `complex`, `conj` and `arg`.
Result<Value> complex_ctor(const BuiltinCall& call);
Result<Value> conj_array(const BuiltinCall& call);
Result<Value> complex_part(const BuiltinCall& call);

/// `function` of a Complex field. Only `abs` gives Reals.
Result<Value> complex_math(std::string_view name, num::Un function, const ArrayData& field);

/// atan2(y, x) at the compute width. A plane of one element stands for all.
Plane angles(const Plane& y, const Plane& x);

/// The angle of each site of a field of points in the plane: Complex numbers, or SO2.
Value phases(const ArrayData& field);

}  // namespace sorvel_eval::builtins::math
