// The builtins that compute each site from the same site of their arguments, and cannot fail on
// Reals.
#pragma once

#include "sorvel/kernel/lower/builtins/builtins.h"

namespace sorvel::kernel::lower {

const FamilyLowerings& mathematics_builtins();

}  // namespace sorvel::kernel::lower
