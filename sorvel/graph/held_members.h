// Holding each member of a Map to the statement of its members, as `Map<Str, Real>` states them.
#pragma once

#include "base/result.h"
#include "sorvel/graph/stated.h"

namespace sorvel::graph::fit {

/// `map` with every member held to the statement, or the whole refusal, naming the first member
/// that does not fit. A member that a file holds is told from what the file says of it, and is held
/// when it is first read, so that a member is read from the file no sooner than before.
Result<value::Value> held_members(const Stated& stated, const value::Value& map);

}  // namespace sorvel::graph::fit
