// Lets a reduction take in its producer's sites a tile at a time, which the producer fills in a
// loop of its own, so that the producer runs in vector lanes and the tile stays in a near cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sorvel/kernel/lower/site_loops.h"

namespace sorvel::kernel::lower {

/// The samples of each plane of a tile: with a few planes, they stay in the first cache.
inline constexpr std::int64_t tile_samples = 512;

/// Whether a producer of `count` sites, known before the run, fits in one tile. Tiling it would
/// buy no nearer cache and cost a store and a load for each sample, so it is fused instead: a
/// window of each site then sums in registers, in its own order.
bool fits_a_tile(const Builder& build, Ex count);

/// Whether the loop walks a producer's sites in strips of a tile's length, as a tiled reduction
/// does: its first statement sets the strip's first site, the strip times `tile_samples`.
bool walks_in_strips(const Unit& unit, const stmt::For& loop);

/// Whether a tile can serve `consumer`, a `MapReduce` that reads the planes at its own site: each
/// lane reads its site only through them. One that reads another field at its site, as a fold of
/// a selection reads the field beside its mask, is fused instead, and the planes are never made.
bool takes_tiles(SiteLoops& loops, const Stmt& consumer, const RegSet& planes);

/// Tiles the producer at `at` and the `MapReduce` at `next` that reads the planes that it stores
/// at `site`, and answers where to go on.
std::size_t tile_reduction(SiteLoops& loops, Block& block, std::size_t at, std::size_t next,
                           const RegSet& planes, Ex site);

}  // namespace sorvel::kernel::lower
