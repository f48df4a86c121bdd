// The passes between translation and code generation.
#pragma once

namespace llvm {
class Module;
class TargetMachine;
}  // namespace llvm

namespace platform::wasm {

void optimize(llvm::Module& module, llvm::TargetMachine& machine);

}  // namespace platform::wasm
