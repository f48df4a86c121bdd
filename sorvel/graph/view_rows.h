// The two families of rows of the view table, and the pieces that both are written with.
#pragma once

#include <span>

#include "sorvel/graph/view_table.h"

namespace sorvel::builtins {

inline constexpr Fill required = Fill::Required{};
inline constexpr Fill absent = Fill::Absent{};
inline constexpr Proto real = {Proto::Num, Proto::Number::Real};

/// The views, figure elements and controls.
std::span<const BuiltinSig> figure_sigs();

/// The builtin functions whose parameters follow protocols or take keywords.
std::span<const BuiltinSig> function_sigs();

}  // namespace sorvel::builtins
