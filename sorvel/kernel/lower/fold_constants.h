// Works out the Int and Bool values that a unit computes from constants alone, and the samples of
// constant tables that it reads at such positions, so that the offsets, weights and tests of a
// window written out site by site are constants of the code, which the passes after this one fold
// into addresses and ranges.
#pragma once

#include <cstdint>
#include <optional>

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// After `fuse_sites` and `unroll_loops`, whose copies make each position of a window a constant.
///
/// A register holds a known value after a `Let` or an `Assign` of Int and Bool constants, of Int
/// operations, comparisons, `and`, `or`, `not` and selections of them, as a clamp of a subscript
/// is, or after a checked operation of known operands that does not overflow, until a statement of
/// its block changes it; a statement that holds blocks forgets, before them and after them, every
/// register that it changes at any depth. Each such `Let` and `Assign` then gives its literal, and
/// a `Load` of a `RealTable` or an `IntTable` at a known position within the table is that sample.
/// Every value stays what it was, and so does every check.
void fold_constants(Unit& unit);

/// The value of an Int or Bool expression of constants alone, as `fold_constants` works it out: a
/// Bool as 0 or 1, and none where it reads a register.
std::optional<std::int64_t> constant_value(Unit& unit, Ex expression);

}  // namespace sorvel::kernel::lower
