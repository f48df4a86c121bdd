// Moves the work that only one arm of a branch reads into that arm, so that a run computes what it
// reads and nothing else.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// For the back ends that run one site at a time, before `fuse_sites`.
///
/// Before each `If` of the unit's body, a definition, a table, a scratch plane or a map form that
/// fills scratch planes moves to the start of one arm of the `If` where that arm alone reads what
/// it defines or stores, and the release of each plane that moves goes to the end of that arm. The
/// statements that stay between the first that moves and the `If` are definitions and checks of a
/// size that the host decides, which allocate nothing and fail beside no failure of the document:
/// so the first failure stays the first, a plane is released in the order that it was taken, and
/// a statement that moves reads what it did before. Where the arm is
/// not taken, nothing reads what the moved work makes, and the evaluator does not compute it. The
/// name of a part of a port stays: it costs a read, and later passes take it as a constant of the
/// call only where it stands in the unit's body.
void sink_into_arms(Unit& unit);

}  // namespace sorvel::kernel::lower
