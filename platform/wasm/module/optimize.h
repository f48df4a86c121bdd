// The passes between translation and code generation.
#pragma once

#include <atomic>

namespace llvm {
class Module;
class TargetMachine;
}  // namespace llvm

namespace platform::wasm {

/// Once `stop` is raised, the passes that are left are skipped.
void optimize(llvm::Module& module, llvm::TargetMachine& machine, const std::atomic<bool>& stop);

}  // namespace platform::wasm
