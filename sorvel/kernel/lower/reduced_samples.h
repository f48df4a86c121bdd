// Lets a reduction work out the samples of a cheap producer at its own sites, where another
// reduction walks the same sites, so that the two may be joined into one walk of the field.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// For the back ends that fuse site loops, before `fuse_sites`.
///
/// The producer is a `MapFor` whose body only defines a few registers by arithmetic, calls no
/// function and stores one scratch plane at its own site, as the squares of a field that
/// `sum(u * u)` walks are. Where the only reader of that plane is a `MapReduce` over the same count
/// that reads it at its own site, with only definitions between the two, and another `MapReduce` or
/// `MapArg` of the block walks the same count, the reduction takes the producer's value in its lane
/// instead, and the plane is never made. The reduction's work at each site, and so its order and
/// its bits, stay what they were; a tile of samples would hold it to a walk of its own.
void reduce_samples_in_place(Unit& unit);

}  // namespace sorvel::kernel::lower
