// Finds the states that a run of many steps carries from one step to the next as words, so that a
// back end may keep them in registers across the steps that one call takes.
#pragma once

#include <vector>

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// The ports that the unit writes, in slot order, where every one of them is a single value that
/// is never `none` and is a Bool or has leaves that are each an Int or a Real, as a Real, a vector,
/// a `Complex`, a matrix or a product of them has: each step then reads the words that the one
/// before wrote. None where any port that it writes is a field, may be `none`, or holds a Bool
/// among other leaves, or where it writes none.
std::vector<Slot> carried_states(const Unit& unit);

}  // namespace sorvel::kernel::lower
