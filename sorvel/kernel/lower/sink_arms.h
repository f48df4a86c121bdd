// Moves the work that only one arm of a branch reads into that arm, so that a run computes what it
// reads and nothing else.
#pragma once

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// For the back ends that run one site at a time, before `fuse_sites`.
///
/// Before each `If` of the unit's body, a definition, a table, a scratch plane or a map form that
/// fills scratch planes moves to the start of one arm of the `If` where that arm alone reads what
/// it defines or stores, and the release of each plane that moves goes to the end of that arm. Work
/// moves past the statements that stay between it and the `If`, other branches among them, where
/// it reads nothing that they change and one of the two cannot fail where the arm is taken: so the
/// first failure stays the first, and a statement that moves reads what it did before. No work
/// moves past the release of a plane, so a plane is released in the order that it was taken; nor
/// past the end of a step or a write of a port's part. Where the arm is not taken, nothing reads
/// what the moved work makes, and the evaluator does not compute it. The name of a part of a port
/// stays: it costs a read, and later passes take it as a constant of the call only where it stands
/// in the unit's body.
void sink_into_arms(Unit& unit);

}  // namespace sorvel::kernel::lower
