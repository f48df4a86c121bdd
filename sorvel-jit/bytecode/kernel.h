// The back end that runs a kernel on the bytecode machine. It is ready in microseconds.
#pragma once

#include "sorvel-jit/kernel.h"

namespace sorvel_jit::bytecode {

Result<> accept(Realization realization, engine::Purpose purpose);
Result<std::unique_ptr<engine::Kernel>> build(lower::Unit unit);

}  // namespace sorvel_jit::bytecode
