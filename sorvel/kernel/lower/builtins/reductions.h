// The builtins that reduce a field to one value, and the extrema of several arguments.
#pragma once

#include "sorvel/kernel/lower/builtins/builtins.h"

namespace sorvel::kernel::lower {

const FamilyLowerings& reduction_builtins();

}  // namespace sorvel::kernel::lower
