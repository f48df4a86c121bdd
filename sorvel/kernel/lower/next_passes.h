// Hands a value that a loop's pass works out of its next state to the next pass, which works out
// the same of its state at its start, as an orbit's magnitude is tested by the fold and taken in by
// a count of its values.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// In the body of a `For` or a `Loop`, a definition at its top level whose value reads only
/// registers defined outside the loop and registers that the body assigns once, at its top level
/// and after that definition, is worked out at the start of each pass from what the pass before it
/// assigned. Where a later definition at the top level works out that same value of the registers'
/// next values, the pass hands it on in a register of its own, assigned as its last work, and the
/// first pass takes its value from before the loop. No operation is taken away that may fail, and
/// each value is the same.
void carry_to_next_pass(Unit& unit);

}  // namespace sorvel::kernel::lower
