// Prints a kernel unit as one self-contained C translation unit.
//
// The text gives the evaluator's bits when it is compiled with -ffp-contract=off. A failure at run
// time prints the unit's name and the failure's sentence on standard error, and aborts.
#pragma once

#include <string>

#include "base/result.h"
#include "sorvel/kernel/lower/ir.h"

namespace sorvel::kernel::c {

/// The refusals of a request, which come before those of its lowering.
Result<> accept_cone(spec::Realization realization);
Result<> accept_step(spec::Realization realization);

/// The C of a unit that has an answer. Its function returns a single number directly, and any other
/// answer in an array from `malloc`, with the components of each site together.
Result<std::string> emit(lower::Unit cone);

/// The C of an update's batch. Its step function answers 1, or 0 when the guard is false. Where the
/// scratch planes can be sized ahead of the step, they come from a region that the caller gives.
Result<std::string> emit_step(lower::Unit step);

}  // namespace sorvel::kernel::c
