// Moves integer range checks out of loops, to the corners of the box that a loop walks.
#pragma once

#include "base/result.h"
#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// The last step of every lowering, and again once `unswitch` has made a copy of a loop for each
/// outcome of a condition, in which the checks that the condition guarded hold unguarded. An Int
/// expression that is multilinear in a loop's registers has its extremes at the corners of the
/// loop's box, so these statements directly in a loop's body are checked there instead, before the
/// loop and only when it has a site:
///
/// - an unguarded `Ring` that declares its register. A plain `Let` stays in its place;
/// - an unguarded `SiteRead` check in the form of `site_check`, with invariant bounds. It leaves
///   the body, with the clamps to its first and last site among the two statements that follow it.
///
/// A loop that holds a `Break` or a `Return`, or whose checks span over four axes, stays as it is.
/// It refuses only a unit that `check_depth` refuses.
Result<> prove_rings(Unit& unit);

}  // namespace sorvel::kernel::lower
