// Writes the checked addition that a fold makes to its accumulator as an addition to the
// accumulator in place, however its body was lowered, so that what bounds a sum bounds it too.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// A fold's body lowers `c + x + y` as checked additions into new registers, each of the one
/// before, the first of the accumulator, and copies the last into the accumulator through `Let`s
/// and an `Assign`. Where nothing else reads those registers, no term reads them, no term after
/// the first reads the accumulator, and nothing between the first addition and the `Assign` reads
/// or changes it, each addition takes its term into the accumulator in place where it stands, with
/// the accumulator first, and the copies and the `Assign` go. Each fails where it did, with the
/// same sentence. What the body of a `Loop` carries is left as it is written.
void add_sums_in_place(Unit& unit);

}  // namespace sorvel::kernel::lower
