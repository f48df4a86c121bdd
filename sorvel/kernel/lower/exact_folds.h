// Joins the walks of folds whose answers no grouping of their passes changes into one walk, once
// the ranges have shown which Int sums add plainly, so that each sample is loaded once for all of
// them and the one walk may be shared out over threads in parts.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// For the back ends that share a run's loops out over threads, after `index_ranges` has made
/// plain the Int sums that cannot leave the Int range, and before `fold_once`.
///
/// A fold here is a serial `For` that stores nothing and folds into registers that `Let`s of its
/// block start, each fold exact in any order as `order_free_combines` takes one: a plain Int sum,
/// the greatest or least of Ints or Reals, a count, an `and` or an `or`. Two such folds over the
/// same bounds, with only `Let`s between them, become one loop whose passes do the first's pass and
/// then the second's, each into its own accumulators: the joined fold is exact in any order too.
/// The `Let`s between go before the loop, or after it where they read what the first folds.
///
/// The start of a fold's accumulator moves down to the statement that first changes it, so that
/// the fold stands beside its starts, as `fold_once` takes it. Where a branch holds a fold in its
/// arms, as the copies of an Int sum that add plainly where the host found the field in its span
/// and checked otherwise, the starts before the branch and the `Let`s and the fold after it move
/// into both arms, where each arm's folds join where they can: the checked sum, which can fail
/// and so keeps its order, stays a walk of its own, and the fold after it another.
///
/// A Real sum, whose serial meaning is one left-to-right addition, is never joined here, and nor
/// is a fold that can fail, so that each keeps its order and its first failure.
void join_exact_folds(Unit& unit);

}  // namespace sorvel::kernel::lower
