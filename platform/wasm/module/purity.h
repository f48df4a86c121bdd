// What an instruction does besides computing its value, for the passes that move or pair code.
#pragma once

#include <llvm/IR/Instruction.h>
#include <llvm/IR/IntrinsicInst.h>

namespace platform::wasm {

/// Whether the instruction neither reads nor writes memory, nor does anything else that another
/// could see: it may run earlier, later, or not at all.
inline bool touches_nothing(const llvm::Instruction& instruction) {
  return !instruction.mayReadOrWriteMemory() && !instruction.mayHaveSideEffects();
}

/// Whether the instruction calls a function, rather than standing for an instruction of the target.
inline bool calls_out(const llvm::Instruction& instruction) {
  return llvm::isa<llvm::CallBase>(instruction) && !llvm::isa<llvm::IntrinsicInst>(instruction);
}

}  // namespace platform::wasm
