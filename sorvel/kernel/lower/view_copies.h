// Reads a finished plane where it lies instead of copying it whole: the plane that a field `if`
// chooses, or the run of samples that a range subscript takes.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// For the back ends whose planes are addresses, before `make_serial`.
///
/// A `Copy` into a fresh scratch plane that nothing writes afterwards, from planes that nothing
/// writes or frees while the copy is read, goes, and so does the scratch: from the start of its
/// source the plane becomes another name of the source (a `Let`, which may select between two
/// planes), and from an offset every `Load` of it reads the source there. The copy stays where it
/// is the answer or is copied to an output, which must not share their samples.
void view_copies(Unit& unit);

}  // namespace sorvel::kernel::lower
