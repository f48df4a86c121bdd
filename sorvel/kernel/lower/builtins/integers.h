// The builtins that answer an Int. No operation of the IR traps, so a check is all that they need.
#pragma once

#include "sorvel/kernel/lower/builtins/builtins.h"

namespace sorvel::kernel::lower {

const FamilyLowerings& integer_builtins();

}  // namespace sorvel::kernel::lower
