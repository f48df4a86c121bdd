// Adds the terms of an Int sum in the loop that makes them, where a tile of them stood between,
// once the sum adds plainly: the processor then sums in vector lanes, which it may for Ints in any
// order, and no sample goes through memory.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// After `index_ranges`, for the back ends whose reductions take in a tile at a time.
///
/// A tile's producer is a `For` over the sites from `start` below `end` that stores each sample
/// of a scratch plane at its site less `start`; its reduction, the `For` after it from 0 below
/// `end - start`, only adds to registers, by plain `IAdd`s, terms that read those planes at its
/// own variable. Where nothing else reads the planes, the producer adds each site's terms itself,
/// in the same order, and the planes are never made. A producer may be the pieces of one loop cut
/// at bounds, each from where the one before ends and all stepping one place: each adds its own.
void add_tiles_where_made(Unit& unit);

}  // namespace sorvel::kernel::lower
