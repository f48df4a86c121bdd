// Translates a decoded module to LLVM IR.
#pragma once

#include <span>

#include "base/result.h"
#include "platform/wasm/module/decode.h"
#include "platform/wasm/runtime.h"

namespace llvm {
class Module;
}

namespace platform::wasm {

/// Defines each function in `out` under its exported name, with the memory's base as a first
/// parameter. An import is called by its address, so the optimiser cannot take it for a library
/// function that it knows and compute it another way.
Result<> translate(const Decoded& module, std::span<const HostFunction> host, llvm::Module& out);

}  // namespace platform::wasm
