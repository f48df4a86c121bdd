// Holding what Maps and Lists hold to the statement of their contents, as `Map<Str, Real>` and
// `List<List<Real>>` state them, to every depth.
#pragma once

#include "base/result.h"
#include "sorvel/graph/stated.h"

namespace sorvel::graph::fit {

/// `value` with everything that its containers hold held to the statement, or the whole refusal,
/// which names the way to the first member or item that does not fit. A container whose contents
/// all fit as they stand is shared, not copied. A member that a file holds is told from what the
/// file says of it, and is held when it is first read, so that it is read no sooner than before.
Result<value::Value> held_contents(const Stated& stated, const value::Value& value);

}  // namespace sorvel::graph::fit
