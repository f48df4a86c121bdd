// The back end that compiles a kernel to a WebAssembly module and runs it as native code, over the
// linear memory that the written fields of every module live in.
#pragma once

#include "sorvel-jit/kernel.h"

namespace sorvel_jit::wasm {

Result<> accept(Realization realization, engine::Purpose purpose);
Result<std::unique_ptr<engine::Kernel>> build(lower::Unit unit);

/// The module that `build` would compile, for outside judges.
Result<std::vector<std::uint8_t>> module_of(lower::Unit unit);

}  // namespace sorvel_jit::wasm
