// Gives the Int planes and single values of the states that a step keeps within a span
// (`kept_span`) a version of each site loop that reads them, run where every sample of the planes
// as read and every such value lies in its span, in which those samples and values take their
// spans as known.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// Records each plane of a written field, and each Int leaf of a written single value, that the
/// unit keeps within a span as `PortPart::Bounded` of that span, whose writes stay within it, and
/// turns each statement of the body that is a loop reading such a plane or value, or what the body
/// works out from such a value, into `if bounded { copy } else { loop }`, where `bounded` holds
/// where every one of those planes and values lies in its span. The host tests a plane once, and
/// takes a plane that such a step wrote from one within its span to lie in it too; the copy
/// computes the same values, so the answers and the first failure stay what they were. It must
/// run before `split_rows`, whose spans of the same planes it narrows.
void keep_state_ranges(Unit& unit);

/// Undoes, once the ranges have narrowed the unit, each copy that they left as it was, turns the
/// test of a single value's span into the unit's own comparison of the value, and drops the span
/// of a plane that nothing then asks the host about.
void drop_idle_copies(Unit& unit);

}  // namespace sorvel::kernel::lower
