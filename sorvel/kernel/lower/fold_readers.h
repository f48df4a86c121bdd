// Hands each value of a fold's trajectory straight to the loops that read it, as the fold takes it,
// so that the trajectory is never made and what reduces it accumulates in registers.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// Before `settle_folds`, for the back ends that fuse site loops.
///
/// A `fold` stores its seed at position 0 of its planes and, in its counted loop, its value after
/// each pass at the pass's position plus one. The readers are the loops after it over one more
/// site than it has passes, each a `MapFor`, a one-axis `MapBox` from 0 or a `MapReduce`, that read
/// the planes, or the planes that a reader before them stores at its site, only at their own site,
/// and after which nothing reads any of them. Each reader's work at site 0 goes before the loop,
/// with the seed, and its work at each later site into the pass that makes that value, before the
/// pass's last assignments, where it takes the values assigned. Each reduction thus keeps its
/// order. The statements between the readers go before the loop, except those that read what a
/// reader works out, which follow it; at most one of the loop and its readers can fail, and no
/// statement that goes before the loop where one of them can, so the first failure stays the first.
void fuse_fold_readers(Unit& unit);

}  // namespace sorvel::kernel::lower
