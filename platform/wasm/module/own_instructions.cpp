#include "platform/wasm/module/own_instructions.h"

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/IR/Instructions.h>

namespace platform::wasm {

std::vector<llvm::Instruction*> own_instructions(
    llvm::BasicBlock& block, llvm::ArrayRef<llvm::Value*> roots,
    llvm::function_ref<bool(const llvm::Use&)> served,
    llvm::function_ref<bool(const llvm::Instruction&)> movable) {
  llvm::SmallPtrSet<llvm::Instruction*, 16> tree;
  std::vector<llvm::Instruction*> unvisited;
  auto reach = [&](llvm::Value* value) {
    auto* instruction = llvm::dyn_cast<llvm::Instruction>(value);
    if (!instruction || instruction->getParent() != &block ||
        llvm::isa<llvm::PHINode>(instruction) || !movable(*instruction)) {
      return;
    }
    if (tree.insert(instruction).second) unvisited.push_back(instruction);
  };
  for (llvm::Value* root : roots) reach(root);
  while (!unvisited.empty()) {
    llvm::Instruction* instruction = unvisited.back();
    unvisited.pop_back();
    for (llvm::Value* operand : instruction->operands()) reach(operand);
  }
  // What another instruction reads stays where it is, and so does all that it reads.
  for (bool dropped = true; dropped;) {
    dropped = false;
    for (llvm::Instruction* instruction : std::vector(tree.begin(), tree.end())) {
      bool shared = llvm::any_of(instruction->uses(), [&](const llvm::Use& use) {
        return !served(use) && !tree.contains(llvm::cast<llvm::Instruction>(use.getUser()));
      });
      if (shared) dropped = tree.erase(instruction);
    }
  }
  std::vector<llvm::Instruction*> in_order;
  for (llvm::Instruction& instruction : block) {
    if (tree.contains(&instruction)) in_order.push_back(&instruction);
  }
  return in_order;
}

}  // namespace platform::wasm
