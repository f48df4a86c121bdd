// Colours, and the blends and tables that serve numbers as well.
#pragma once

#include "sorvel/kernel/lower/builtins/builtins.h"

namespace sorvel::kernel::lower {

const FamilyLowerings& color_builtins();

}  // namespace sorvel::kernel::lower
