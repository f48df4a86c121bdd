// Ends a counted loop at the pass after which its registers can no longer change, as a fold over a
// fixed count whose step leaves its state as it is once a condition of that state holds.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// A `For` whose body reads nothing that changes from pass to pass but the registers that it
/// assigns at its end, reads not its own variable, and stores nothing, does the same in every pass
/// that starts from the same values. Where each of those registers is assigned either itself or a
/// selection of itself under one condition, a pass in which the condition holds leaves them all as
/// they were, and so does every pass after it. Such a loop becomes a `Loop` that leaves after that
/// pass, so that each site takes as many passes as its own state needs, as a loop written with a
/// `while` guard does. A register that the body changes only by taking in a term, and reads
/// nowhere else, does not hold the loop: an extremum whose term reads none of those registers takes
/// in the same term again after such a pass, and a sum of Ints whose term is 0 wherever the
/// condition holds takes in 0. A pass after which the loop leaves completed, so the answers and the
/// first failure stay what they were.
void settle_folds(Unit& unit);

}  // namespace sorvel::kernel::lower
