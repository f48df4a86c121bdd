// Drops the small scratch planes that a unit stores to and never reads.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// A List of values written out, all of whose readers take its items at constants, is lowered as
/// a plane whose samples no expression loads. Its `Alloc`, `Free` and stores go; the items stay,
/// with any check that they make.
void drop_unread_planes(Unit& unit);

}  // namespace sorvel::kernel::lower
