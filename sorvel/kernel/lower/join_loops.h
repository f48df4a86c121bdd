// Joins the site loops of several writes over one box into one loop, so that what each site reads
// is loaded once for all of them and the sites are walked once; and so the loops of several
// reductions over the same sites, whose orders then run side by side.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// For the back ends that run one site at a time, after `fuse_sites` and before `make_serial`.
///
/// Two `MapBox` loops over the same axes, or two `MapFor` loops of the same count, join where the
/// statements between them only define registers, checked or not, check or allocate, and neither
/// loop reads or stores a plane that the other stores: each site then does the first loop's work
/// and the second's, and each value that both compute, as a term that two updates of a batch each
/// work out of the states before it, is worked out once. The statements between go before the
/// joined loop. The first failure stays the
/// first. Where the first loop can fail and so can the second or a statement between, every way in
/// which the later ones fail must be a `Check`: before each, a branch that runs only where it fails
/// walks the sites of the loops joined before, those after the current site or all of them, doing
/// their checks alone, and then fails as the check does. So a failure of an earlier loop at a later
/// site is still the one reported, on every thread that shares the loop.
///
/// Two such loops whose sites each walk an inner loop join only where those loops become one: each
/// is the one `For` of its body, both walk the same range, and neither of them can fail, nor can
/// the first's work after its loop. A site then does the work of each before its loop, then the one
/// loop, whose passes do the first's pass and then the second's, each into its own accumulators and
/// so in its own order, then the work of each after its loop; the distance of a pair that both
/// compute is then worked out once too.
///
/// A `MapReduce` or a `MapArg` joins the reductions of either form after it over the same count
/// into one serial loop, where none of them can fail, none reads what an earlier one folds, and
/// the statements between them only define registers, check or allocate. Each takes in each site
/// as its own loop would, in its own accumulators, so each keeps its order and its bits. A
/// statement between that reads what the loop folds follows the loop, and must not fail; the
/// others go before it. Over threads the loop runs as any fold does: in parts where no grouping of
/// its sites changes any of its answers, and otherwise once, in order.
void join_loops(Unit& unit);

}  // namespace sorvel::kernel::lower
