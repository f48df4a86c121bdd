// Runs the code of a bytecode program over the registers, port words and scratch planes that a
// machine keeps for it.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "sorvel/kernel/bytecode/program.h"
#include "sorvel/kernel/bytecode/scratch.h"

namespace sorvel::kernel::bytecode {

enum class Ending : std::uint8_t {
  Completed,
  GuardFalse,  ///< The step did not fire, and wrote nothing.
};

/// At the program's width. `registers` holds the program's registers and `ports` its port words;
/// the scratch planes of an earlier run are released first. A failure is a code for
/// `Program::sentence`.
Result<Ending, std::uint32_t> interpret(const Program& program, Word* registers, Word* ports,
                                        Scratch& scratch);

}  // namespace sorvel::kernel::bytecode
