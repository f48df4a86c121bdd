// Finds the states that a run of many steps carries from one step to the next, so that a back end
// may keep them in registers, or in buffers of its own, across the steps that one call takes.
#pragma once

#include <vector>

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// The ports that the unit writes, in slot order, where every one of them is never `none` and is
/// a single value of any fiber, or a field of any fiber none of whose leaves is read through
/// `PortPart::Bounded` but where the unit's writes keep the plane in its span. Each step then reads
/// what the one before wrote: a single value's words, since a step writes each Bool leaf among
/// others as the Real 1 or 0 that the host would lay out, and a field's planes, each in the kind of
/// its leaf, where the host keeps its box from step to step. None where any port that it writes is
/// of another kind, or where it writes none.
std::vector<Slot> carried_states(const Unit& unit);

}  // namespace sorvel::kernel::lower
