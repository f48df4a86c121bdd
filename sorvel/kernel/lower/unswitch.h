// Runs a site loop whose selects decide by a condition that reads no site once for each outcome:
// the condition is tested before the loop, and each copy of it computes only the arm that it picks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// The most conditions that one loop is unswitched on, so that it is copied at most 2ⁿ times.
inline constexpr std::size_t most_unswitched = 3;

/// Which map forms are unswitched.
enum class Unswitched : std::uint8_t {
  /// All but one that fills scratch planes that a later statement reads: before `fuse_sites`,
  /// which may fuse it with that reader, as it could not once it stands in the arms of an `If`.
  AllButProducers,
  All,
};

/// For the back ends that run one site at a time, before `make_serial`.
///
/// A map form or a loop in the unit's body, as a reduction that `fuse_sites` spelled serially,
/// whose statements hold a `Sel` on a condition that reads nothing that it writes, nor any plane,
/// becomes an `If` on that condition with a copy of it in each arm, where one of the copies then
/// does less work than a check, or reads less from outside it. Each copy takes the condition as a
/// constant: its selects keep their arm, a check or a guarded operation of the other arm, which
/// could never fail, goes, and so does each register that no longer has a reader. A site computes
/// what it did before, and a run fails where it did, since every failure of the arm that is not
/// taken stood under a guard that the condition made false. Once every map form may be unswitched,
/// one that stands in an arm of an `If` of the body, as one that `sink_into_arms` moved there,
/// takes that condition as known. A condition that the body's `Let` sets to a constant is known
/// already: the loop takes it so in place, with no branch.
void unswitch(Unit& unit, Unswitched which);

}  // namespace sorvel::kernel::lower
