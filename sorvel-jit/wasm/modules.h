// The native code of the modules that the process has compiled, by their bytes, so that kernels
// that write the same module, as two fields sown with the same value do, compile it once.
#pragma once

#include <memory>

#include "base/result.h"
#include "platform/wasm/encoder.h"
#include "platform/wasm/runtime.h"

namespace sorvel_jit::wasm {

/// The module's native code, bound to the kernels' host functions: that of a kernel which still
/// holds the same bytes, or else compiled now. Safe from any thread.
Result<std::shared_ptr<const platform::wasm::Instance>> compiled(
    const platform::wasm::Bytes& module);

}  // namespace sorvel_jit::wasm
