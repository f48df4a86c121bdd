// Joins the site loops of several writes over one box into one loop, so that what each site reads
// is loaded once for all of them and the sites are walked once; and so the loops of several
// reductions over the same sites, whose orders then run side by side.
#pragma once

#include <cstdint>

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// How the place of an extreme walks beside extremes of the same sites. Where a back end takes an
/// extreme in vector lanes in a walk that does nothing else, the place, chosen at each site in
/// turn, keeps a walk of its own: beside it, the extreme too would be kept a site at a time.
enum class Places : std::uint8_t { Joined, Apart };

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
/// site is still the one reported, on every thread that shares the loop. A failure of the second's
/// work that the first's meets at the same site, as the floor of the same state and the check of
/// the same read that two updates of tracers each make, is none: see `without_met_failures`.
///
/// Two such loops whose sites each walk an inner loop join only where those loops become one: each
/// is the one `For` of its body, both walk the same range, and neither of them can fail, nor can
/// the first's work after its loop. A site then does the work of each before its loop, then the one
/// loop, whose passes do the first's pass and then the second's, each into its own accumulators and
/// so in its own order, then the work of each after its loop; the distance of a pair that both
/// compute is then worked out once too.
///
/// A `MapReduce` or a `MapArg` joins the reductions of either form after it over the same count
/// into one serial loop, where none reads what an earlier one folds. Each takes in each site as
/// its own loop would, in its own accumulators, so each keeps its order and its bits. A statement
/// between them that only defines registers, checks or allocates goes before the loop; it follows
/// the loop where it reads what the loop folds, or where it can fail after a reduction or a
/// statement that follows the loop could. A loop between them follows the joined loop where it
/// stores no plane that the reductions read and reads nothing that they fold, as the write of the
/// field that they reduce does in the same batch, and so does a reduction that does not join them.
/// At most one of the reductions can fail, as an Int sum whose additions are checked can, and only
/// beside Real sums, whose order keeps their walk out of vector lanes as the checks do; no
/// statement that can fail may then cross it, so the first failure stays the first. Over threads
/// the loop runs as any fold does: in parts where no grouping of its sites changes any of its
/// answers, and otherwise once, in order. A largest or least value and the place of one join
/// only under `Places::Joined`.
void join_loops(Unit& unit, Places places);

}  // namespace sorvel::kernel::lower
