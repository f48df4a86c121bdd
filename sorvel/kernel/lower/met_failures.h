// The failures of a loop's work that another loop's work at the same site meets first: where two
// updates of a batch read the same states at a site, as tracers that each find the cell of their
// place do, the second's floors and checks of the shared terms fail only where the first's fail.
#pragma once

#include <optional>

#include "base/function_ref.h"
#include "sorvel/kernel/lower/builders.h"
#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::lower {

/// `work`, which is to run after `first` at each site of one loop, with each of its failures that
/// `first` meets at that site already taken out: a `Floor` or a `Ring` of the same operands, with
/// no guard, becomes the read of the register that `first` defines by it, and a `Check` of the same
/// condition and guard goes. The values are compared through the registers that each body defines
/// once at its top level, so two bodies that work out one term in registers of their own agree.
/// None where a failure of `work` that `can_fail` answers for is not one of those, as one under a
/// branch is not.
///
/// Neither body may write a register that the other reads, nor store a plane that the other loads:
/// then each value that both work out at a site is the same, and where `work` would fail, `first`
/// has failed at that site before it, as it would have alone.
std::optional<Block> without_met_failures(Builder& build, const Block& first, Block work,
                                          base::FunctionRef<bool(const Stmt&)> can_fail);

}  // namespace sorvel::kernel::lower
