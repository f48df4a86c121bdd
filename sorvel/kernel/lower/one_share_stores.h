// Gives the writes of a field's sites that stand outside every loop, as the sites of a short List
// that a step's folds fill one by one, to one share of a run, so that the run's loops may be
// shared out over threads beside them.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// The unit must be in the serial form that `make_serial` gives, for a back end that shares loops.
///
/// Every thread runs what stands outside the shared loops, so a store to a written field's buffer
/// there, made by each thread, keeps every loop of the unit whole. Each run of such stores in the
/// unit's body, or in an arm of an `If` there, which every thread takes alike, moves into a loop
/// of one pass, which a single share takes; the definitions among them go before it, as nothing
/// outside a shared loop reads a buffer. Where that shares no loop of the unit's own, the unit
/// stays as it was.
void store_in_one_share(Unit& unit);

}  // namespace sorvel::kernel::lower
