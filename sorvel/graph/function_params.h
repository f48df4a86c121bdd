// The rows of the view table for the builtin functions whose parameters follow protocols or take
// keywords.
#pragma once

#include <span>

#include "sorvel/graph/view_table.h"

namespace sorvel::builtins {

/// The builtin functions whose parameters follow protocols or take keywords.
std::span<const BuiltinSig> function_sigs();

}  // namespace sorvel::builtins
