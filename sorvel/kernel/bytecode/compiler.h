// Compiles a kernel unit to bytecode, a register for each of its registers and constants.
#pragma once

#include "base/result.h"
#include "sorvel/kernel/bytecode/program.h"
#include "sorvel/kernel/lower/ir.h"
#include "sorvel/kernel/spec.h"

namespace sorvel::kernel::bytecode {

/// The refusals of a request, which come before those of its lowering.
Result<> accept_cut(spec::Realization realization);
Result<> accept_step(spec::Realization realization);

/// Compiles a cone, a cut or a step.
Result<Program> compile(lower::Unit unit);

}  // namespace sorvel::kernel::bytecode
