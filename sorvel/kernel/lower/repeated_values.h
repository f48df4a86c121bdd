// Works out once each value that a block defines again: where the work of two loops over the same
// sites runs in one, as their distances or roots of the same pair, each is computed once for both.
#pragma once

#include "base/function_ref.h"
#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// A `Let` whose value is that of a `Let` before it, in its block or in a block around it, goes,
/// and its register is read as that one's: where the value reads no register that a statement of
/// the block changes, other than by its definition, and loads from no plane for which `stored`
/// holds, which must hold for every plane that the block stores. An expression has no effect and
/// the same operands give it the same bits, so every value is what it was.
void define_once(Unit& unit, Block& block, base::FunctionRef<bool(Ex plane)> stored);

/// The same in the body of each outermost loop of the unit, whose registers nothing after the
/// loop reads, where the planes that no statement stores are those of the fields as read, named by
/// their port or by a register that holds one and is never changed. So where several updates of a
/// batch work out the same term of the states before it at a site, as the loops joined for their
/// box do once their rows are split, it is worked out once.
void define_once(Unit& unit);

}  // namespace sorvel::kernel::lower
