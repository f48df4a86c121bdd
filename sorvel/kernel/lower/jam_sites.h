// Runs neighbouring sites of a loop side by side where each site runs loops of its own whose bounds
// move with the site, as the pieces of a loop split at the site do, so that a back end may keep
// each site's sums in a vector lane of its own.
#pragma once

#include <cstdint>

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// The sites of a block that runs side by side at the run's width: as many Reals as the widest
/// vector registers of this processor hold, for which the wasm back end compiles, so that each
/// site's sums fill a whole register: four at f64 and eight at f32 with AVX, twice as many with
/// AVX-512. What the block's sites work out alike, as a root of what only the inner loop's pass
/// reads, is then worked out once for all of them.
std::int64_t jammed_sites(spec::Width run);

/// For a back end that runs one site at a time and vectorises neighbouring passes of a loop only
/// where the one loop inside it has the same trip count at each of them, after `split_rows`.
///
/// A serial loop is taken in blocks of `jammed_sites` passes where its body is straight-line
/// statements and loops of straight-line statements, at least one of whose bounds moves with the
/// pass, and where the first loop starts, or the last loop ends, at a bound that does not: a pull
/// from the bodies before a site, or after it, or both. Within a block, every pass runs its
/// statements before the first loop, then the passes of that loop that all of the block's passes
/// share, below the least of their ends, in one loop that runs the block's copies side by side;
/// then each pass alone runs the rest of its loops, up to the greatest start of the last loop;
/// then the block's copies run the passes of that loop that they all share, side by side, and each
/// runs its statements after the last loop. So each pass runs its statements and the passes of its
/// loops in its own order, with the same values, and its sums keep their order. The passes past
/// the last whole block run as written.
///
/// The passes of a block must be free of one another: the body may not fail, nor read a plane
/// that it stores, nor carry a register from one pass to the next, but for a flag that it only
/// raises. A register that the body's first statements set afresh, and nothing else writes, holds
/// the last pass's value after each block, as after the loop.
void jam_sites(Unit& unit);

}  // namespace sorvel::kernel::lower
