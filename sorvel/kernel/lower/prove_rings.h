// Moves integer range checks out of loops, to the corners of the box that a loop walks.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// What becomes of a site read under a guard, as one of a pull from the bodies other than its own.
/// A corner of its loop may lie where the guard is false, and a read there is no failure, so its
/// check cannot move before the loop.
enum class GuardedReads : std::uint8_t {
  Checked,  ///< It stays checked at each pass.
  /// A serial loop, as a reduction's is, runs in one of two copies, chosen before it by one truth:
  /// that the read lies inside its box at every corner of the loop, and so at every pass of it, and
  /// that its field has sites. The first copy holds no check and no clamp of such reads, and loads
  /// them unguarded by that test; the second is the loop as it was. A loop that holds such a
  /// choice, which reads nothing that the loop writes, runs in two copies in turn, each with one
  /// arm of it, so that the choice is made once, before the outermost of them.
  Versioned,
};

/// The last step of every lowering, and again once `unswitch` has made a copy of a loop for each
/// outcome of a condition, in which the checks that the condition guarded hold unguarded. An Int
/// expression that is multilinear in a loop's registers has its extremes at the corners of the
/// loop's box, so these statements directly in a loop's body are checked there instead, before the
/// loop and only when it has a site:
///
/// - an unguarded `Ring` that declares its register. A plain `Let` stays in its place;
/// - an unguarded `SiteRead` check in the form of `site_check`, with invariant bounds. It leaves
///   the body, with the clamps to its first and last site among the two statements that follow it;
/// - the same check under a guard, as `guarded` says.
///
/// A loop that holds a `Break` or a `Return`, or whose checks span over four axes, stays as it is.
/// It refuses only a unit that `check_depth` refuses.
Result<> prove_rings(Unit& unit, GuardedReads guarded);

}  // namespace sorvel::kernel::lower
