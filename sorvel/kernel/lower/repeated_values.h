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

}  // namespace sorvel::kernel::lower
