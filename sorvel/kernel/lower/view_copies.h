// Reads a finished plane where it lies instead of copying it whole: the plane that a field `if`
// chooses, the run of samples that a range subscript takes, or the plane that a site write
// changes where nothing reads it afterwards.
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

/// For the back ends that release each scratch plane by itself, after every pass that moves
/// statements.
///
/// A `Copy` of the whole of a scratch plane that a copy filled into a fresh one of the same size,
/// where nothing reads the source afterwards, goes, and so does the fresh plane: it becomes
/// another name of the source (a `Let`), and its stores change the source in place. A plane that a
/// loop fills is never taken over, since the loop may be shared over threads that hold the plane
/// in common. So a chain of site writes on a field,
/// `row but ((i): a) but ((j): b) …`, holds one plane and copies it once, however long it is. The
/// source is then released where the fresh plane would have been, which on a back end whose
/// scratch is a stack might release others.
void write_in_place(Unit& unit);

}  // namespace sorvel::kernel::lower
