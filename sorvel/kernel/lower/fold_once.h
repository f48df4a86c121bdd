// Runs a fold over a field's sites once a run, where every share of the run would repeat it, or
// in parts that the shares take between them where its answer does not hang on their order.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// The unit must be in the serial form that `make_serial` gives. A loop that folds its passes into
/// registers, as a sum or a mean over a field that every site of a shared loop then reads, is not
/// shared, so that it keeps its order, and every thread would run it whole. Where the unit's other
/// loops are shared, such a loop, with the definitions of what it folds into, moves into a loop of
/// one pass that stores each folded value to a scratch plane of its own, and the registers are
/// defined again after it from those planes. That loop is shared as one that fills a plane, so the
/// fold runs once, on the thread of the share that holds its pass, in the order written, and the
/// other threads wait for it and read its very bits. A fold whose answer no grouping of its passes
/// changes (see `order_free_combines`) runs in parts instead, in a loop that the threads share out
/// as one that fills a plane of the parts' answers, and every thread then folds those in order; so
/// does such a fold after the last shared loop, as a count that the step keeps in a single state,
/// and one whose passes step a position by a constant, as through the tile of a plate's row.
void fold_once(Unit& unit);

}  // namespace sorvel::kernel::lower
