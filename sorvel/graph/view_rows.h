// The rows of the view table for views, figure elements and controls, and the pieces that every
// row of that table is written with.
#pragma once

#include <span>

#include "sorvel/graph/view_table.h"

namespace sorvel::builtins {

inline constexpr Fill required = Fill::Required{};
inline constexpr Fill absent = Fill::Absent{};
inline constexpr Proto real = {Proto::Num, Proto::Number::Real};

/// The views, figure elements and controls.
std::span<const BuiltinSig> figure_sigs();

}  // namespace sorvel::builtins
