// Finds the states that a run of many steps carries from one step to the next as words, so that a
// back end may keep them in registers across the steps that one call takes.
#pragma once

#include <vector>

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// The ports that the unit writes, in slot order, where every one of them is a single value that
/// is never `none`, of any fiber: each step then reads the words that the one before wrote, since
/// a step writes each Bool leaf among others as the Real 1 or 0 that the host would lay out. None
/// where any port that it writes is a field or may be `none`, or where it writes none.
std::vector<Slot> carried_states(const Unit& unit);

}  // namespace sorvel::kernel::lower
