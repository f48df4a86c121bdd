// The work of a block that only some of its values need, for the passes that put such work behind
// a branch of its own.
#pragma once

#include <llvm/ADT/ArrayRef.h>
#include <llvm/ADT/STLFunctionalExtras.h>
#include <llvm/IR/BasicBlock.h>
#include <llvm/IR/Instruction.h>

#include <vector>

namespace platform::wasm {

/// The instructions of `block` that compute `roots`, in the block's order, save what any other
/// reader needs: each one's readers are others of them, or uses that `served` accepts. A phi, or an
/// instruction that `movable` refuses, stays out, and what it reads does too unless a root needs it
/// by another way.
std::vector<llvm::Instruction*> own_instructions(
    llvm::BasicBlock& block, llvm::ArrayRef<llvm::Value*> roots,
    llvm::function_ref<bool(const llvm::Use&)> served,
    llvm::function_ref<bool(const llvm::Instruction&)> movable);

}  // namespace platform::wasm
