// Gives the Int planes and single values of the states that a step keeps within a span
// (`kept_span`) a version of each site loop that reads them, run where every sample of the planes
// as read and every such value lies in its span, or the step that wrote a plane told that it lies
// there, in which those samples and values take their spans as known.
#pragma once

#include "sorvel/kernel/lower/ir.h"
#include "sorvel/kernel/lower/sample_bounds.h"

namespace sorvel::kernel::lower {

/// Records each plane of a written field, and each Int leaf of a written single value, that the
/// unit keeps within a span as `PortPart::Bounded` of that span, whose writes stay within it, and
/// turns each statement of the body that is a loop reading such a plane or value, or what the body
/// works out from such a value, into `if bounded { copy } else { loop }`, where `bounded` holds
/// where every one of those planes and values lies in its span. The host tests a plane once, and
/// takes a plane that such a step wrote from one within its span to lie in it too; the copy
/// computes the same values, so the answers and the first failure stay what they were. Where the
/// steps move an end of a plane's span as far as the carrier's, as a count that rises does, and the
/// growth is `Followed` for a field not written in place, the copy takes that end at `any_sample`'s
/// instead, and `tell_written_spans` makes the unit tell whether what it wrote still lies there, so
/// a plane that grows out of the span is read by the checked loop from the next step on. It must
/// run before `split_rows`, whose spans of the same planes it narrows.
void keep_state_ranges(Unit& unit, Growth growth);

/// Undoes, once the ranges have narrowed the unit, each copy that they left as it was, turns the
/// test of a single value's span into the unit's own comparison of the value, and drops the span
/// of a plane that nothing then asks the host about.
void drop_idle_copies(Unit& unit);

/// Makes the unit tell, through `PortPart::Spanned`, whether every sample that it stores to each
/// plane that it reads through `PortPart::Bounded`, but whose steps may move out of the span, lies
/// in that span: the loops that store to the plane raise a register of their own by the union of
/// the samples that they store, less the span's least, which the end of the body weighs once. A
/// plane written otherwise than by those stores, or in place, is left as it is. It runs on the unit
/// as the passes leave it, so that it adds nothing to the loops that they read.
void tell_written_spans(Unit& unit);

}  // namespace sorvel::kernel::lower
