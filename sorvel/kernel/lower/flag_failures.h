// Marks the site loops whose failures may be folded into one flag, so that a target whose compiler
// runs neighbouring sites side by side takes them with no exit inside.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// The unit must be in the serial form that `make_serial` gives. An innermost `For` is marked
/// `flagged` where every one of its failures is a check of a site read, of an Int's range, of a
/// divisor or of a floor, whose reads are clamped inside their planes whatever the checks find;
/// where it stores only to planes that it does not read, at positions that its variable and what it
/// reads from before it make; where it allocates nothing, copies nothing, writes no single value
/// and leaves by no other way than its end; and where it pays: it fails somewhere, and works out
/// nothing that vector lanes cannot, as a call of the library's or a quotient by an Int that is no
/// constant. The registers from outside the body that it changes are kept with the mark, so that a
/// run again starts from them.
void flag_failures(Unit& unit);

}  // namespace sorvel::kernel::lower
