// Walks a box once for all the folds that a short map takes over it, each site of the map keeping
// an accumulator of its own, where each site's fold walked the box anew.
#pragma once

#include <cstdint>

#include "sorvel/kernel/lower/fuse_sites.h"
#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// The most sites of a map whose folds are gathered into one walk: each keeps its accumulator in
/// a register of its own across the walk.
inline constexpr std::int64_t gathered_sites = 16;

/// For the back ends that run one site at a time, before `fuse_sites`.
///
/// A `MapFor` or a `MapBox` of at most `gathered_sites` sites known before the run, whose body
/// fills scratch planes in one loop over a box or a count that no site of the map changes and
/// then folds them in the `MapReduce` after that loop, as `for b in 0..8 { sum(for x in u { … }) }`
/// does, is written out as one walk: the work before the loop for each site in turn, each reading
/// its site as constants; then one loop whose body does each site's work in turn, storing each
/// site's planes; then the work between the loop and the fold for each site; then one `MapReduce`
/// whose lanes are those of every site, each in its own accumulator and so in its own order; then
/// the work after it for each site, and the planes freed. `fuse_sites` then takes the loop and the
/// fold as one pair, and the fold is shared over threads as any fold is.
///
/// The first failure stays the first. The work after the fold cannot fail; every statement that
/// can fail in the work before the fold of a later site is one of the first site's, in the same
/// part, that reads the same registers, and so fails there first if anywhere; and where the fold
/// can fail, as an Int sum does, every site's fails alike.
///
/// Where `reductions` are tiled, a map that does not fail by site is left alone: `fuse_sites`
/// fuses each of its sites' pairs and the back end jams them, each fold in a vector lane of its
/// own, where a gathered walk would keep its tiles.
void gather_folds(Unit& unit, Reductions reductions);

}  // namespace sorvel::kernel::lower
