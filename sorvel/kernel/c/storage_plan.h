// Decides whether the scratch planes of a step can be sized before it runs.
#pragma once

#include <optional>
#include <unordered_set>

#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::c {

/// The registers of the `Alloc`s of a block, at any depth.
std::unordered_set<lower::Reg> allocated(const lower::Block& block);

/// The part of a serial body that allocates and frees, with all that the sizes depend on. Run over
/// an arena that only counts, it gives the bytes that the step takes when its guard holds.
///
/// There is none when a size depends on samples that the step itself computes, or on a `Loop`.
std::optional<lower::Block> scratch_plan(const lower::Unit& unit);

}  // namespace sorvel::kernel::c
