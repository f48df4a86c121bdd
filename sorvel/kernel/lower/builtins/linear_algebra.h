// Contractions and small matrices. An elimination is unrolled into selects over one register for
// each entry, so that it runs at every site of a chain without a branch.
#pragma once

#include "sorvel/kernel/lower/builtins/builtins.h"

namespace sorvel::kernel::lower {

const FamilyLowerings& linear_algebra_builtins();

}  // namespace sorvel::kernel::lower
