// The builtins that reduce a field to one value, and the extrema of several arguments.
#pragma once

#include "sorvel/kernel/lower/builtins/builtins.h"

namespace sorvel::kernel::lower {

const FamilyLowerings& reduction_builtins();

/// `len` of a selection by a mask that only reductions read: the count of the sites it keeps.
bool count_selection(Lowering& lowering, const CallNode& call);

}  // namespace sorvel::kernel::lower
