#include "platform/wasm/runtime.h"

#include "platform/os/module.h"

namespace platform::wasm {

const Result<Runtime*>& Runtime::shared() { return os::open_module<Runtime>("wasm"); }

}  // namespace platform::wasm
