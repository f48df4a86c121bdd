// Gives the Int planes of the states that a step keeps within a span (`kept_span`) a version of
// each site loop that reads them, run where the host found every sample of the planes as read in
// their spans, in which those samples take their spans as known.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// Records each plane of a written field that the unit reads and keeps within a span as
/// `PortPart::Bounded` of that span, whose writes stay within it, and turns each statement of the
/// body that is a loop reading such a plane into `if bounded { copy } else { loop }`, where
/// `bounded` holds where every one of those planes lies in its span. The host tests a plane once,
/// and takes a plane that such a step wrote from one within its span to lie in it too; the copy
/// computes the same values, so the answers and the first failure stay what they were. It must
/// run before `split_rows`, whose spans of the same planes it narrows.
void keep_state_ranges(Unit& unit);

/// Undoes, once the ranges have narrowed the unit, each copy that they left as it was, and drops
/// the span of a plane that nothing then asks the host about.
void drop_idle_copies(Unit& unit);

}  // namespace sorvel::kernel::lower
