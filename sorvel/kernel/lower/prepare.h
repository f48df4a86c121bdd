// The passes that make a lowered unit ready for the back end of a target, in the order in which
// they run. Every back end starts from here, and so does admission, so that what is admitted is
// what a back end then runs.
#pragma once

#include <string_view>

#include "base/function_ref.h"
#include "base/result.h"
#include "sorvel/kernel/lower/ir.h"
#include "sorvel/kernel/spec.h"

namespace sorvel::kernel::lower {

/// Shown the unit as each pass leaves it, with the name of the pass's function.
using PassWatch = base::FunctionRef<void(std::string_view pass, const Unit& unit)>;

/// Runs on a unit that a lowering gave, whose range checks `prove_rings` has placed, the passes
/// that `target` asks for. It refuses only a unit that `check_depth` refuses.
Result<> prepare(Unit& unit, spec::Target target);
Result<> prepare(Unit& unit, spec::Target target, PassWatch watch);

}  // namespace sorvel::kernel::lower
