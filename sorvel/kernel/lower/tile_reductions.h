// Lets a reduction take in its producer's sites a tile at a time, which the producer fills in a
// loop of its own, so that the producer runs in vector lanes and the tile stays in a near cache.
#pragma once

#include <cstddef>

#include "sorvel/kernel/lower/site_loops.h"

namespace sorvel::kernel::lower {

/// Tiles the producer at `at` and the `MapReduce` at `next` that reads the planes that it stores
/// at `site`, and answers where to go on.
std::size_t tile_reduction(SiteLoops& loops, Block& block, std::size_t at, std::size_t next,
                           const RegSet& planes, Ex site);

}  // namespace sorvel::kernel::lower
