// Compiles the code that takes many steps in one run, with the states that each step hands to the
// next held in registers from the first step to the last.
#pragma once

#include <vector>

#include "sorvel/kernel/bytecode/program.h"

namespace sorvel::kernel::bytecode {

/// Fills `program.steps` from the code of one step, once the other passes have run; none where
/// `carried` is empty. Each leaf of the carried single states is loaded into a register once,
/// before the first step. A step reads that register where it read the port word, and writes
/// another where it wrote one; `NextStep` moves the second into the first once the step has
/// completed, so a step that fails, or finds its guard false, leaves them as the last that
/// completed wrote them. `NextStep` likewise turns the planes of the carried fields (see
/// `StepCode::Plane`). What no step changes is worked out once, before the first step.
void compile_steps(Program& program, std::vector<lower::Slot> carried);

}  // namespace sorvel::kernel::bytecode
