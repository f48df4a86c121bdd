// Colours, and the blends and tables that serve numbers as well.
#pragma once

#include <span>

#include "sorvel/kernel/lower/builtins/builtins.h"

namespace sorvel::kernel::lower {

std::span<const BuiltinLowering> color_builtins();

}  // namespace sorvel::kernel::lower
