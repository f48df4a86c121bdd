// Keeps the key of the place that a fold has chosen in a register of its own, so that a pass that
// compares a candidate's key with the key of the place so far reads the field once, at the
// candidate, and not again at the place.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// After `index_ranges`, which leaves a fold's reads at its place without checks where the place
/// stays in the field's box. A loop whose body only defines and assigns registers, and in which
/// nothing can fail, that sets an accumulator to a candidate where a comparison of the candidate's
/// key with the accumulator's prefers it, and keeps it otherwise, as an argmax by `u[i] > u[best]`
/// does, where the accumulator's key reads the field at it and reads nothing else that a pass
/// changes: a register takes that key before the loop, and again beside the accumulator, from the
/// candidate's key that the comparison read, and the definitions of the accumulator's key in the
/// body become reads of the register. Both keys are worked out by the same expression from the
/// same samples, which no pass stores to, so each comparison is as it was. The fold then chooses
/// the place and its key by one comparison, as a record of a place and its value does. Where the
/// loop may make no pass, the key is read before it only where it makes one.
void carry_keys(Unit& unit);

}  // namespace sorvel::kernel::lower
