// The back end that runs an update's batch as a compute shader on the process's GPU: the WGSL that
// `sorvel emit wgsl` prints, at f32.
#pragma once

#include "sorvel-jit/engine.h"

namespace sorvel_jit::gpu {

Result<> accept(Realization realization, engine::Purpose purpose);
Result<std::unique_ptr<engine::Kernel>> build(lower::Unit unit);

}  // namespace sorvel_jit::gpu
