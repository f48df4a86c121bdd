// The builtins that work on the shape of a value and not on its numbers.
#pragma once

#include "sorvel/kernel/lower/builtins/builtins.h"

namespace sorvel::kernel::lower {

const FamilyLowerings& structure_builtins();

}  // namespace sorvel::kernel::lower
