// Walks a field's update and a fold of the sites beside it in one loop, as a step that writes a
// field and watches a sum or a count of the field before it does.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// The unit must be in the serial form that `make_serial` gives.
///
/// A loop that stores a field at its sites (a map) and a loop that only folds into registers (a
/// fold) over the same bounds, in either order, with only definitions, checked operations,
/// checks and allocations between them, become one loop whose pass does the first loop's pass and
/// then the second's. Each fold then takes in its sites in the same order, into the same
/// accumulators, so it keeps its bits. They join where neither's result feeds the other within the
/// walk: each plane that one stores and the other reads is read at the pass's own position alone,
/// as a fold of a field written in place reads each site before the update stores it; and where
/// at most one of them can fail, so that the first failure is still the one that the loops apart
/// would meet first. A statement between them that reads what the first computes follows the
/// joined loop, and the others go before it; one that can fail moves only where no failure of a
/// loop it would pass could have come first. A map that writes its field in place joins only a
/// fold that cannot fail and that nothing that can fail follows, since a step that fails is taken
/// again from the planes as given.
///
/// A fold that adds Reals keeps its order and so runs on one thread, and the map joined to it then
/// runs on that thread too. So in a process of several cores a map joins only where its work at a
/// site is a few operations, with no call of a library function, which the fold's chain of
/// additions leaves room for: a map that works more keeps a loop of its own, which the threads
/// share.
void join_folds_to_maps(Unit& unit);

}  // namespace sorvel::kernel::lower
