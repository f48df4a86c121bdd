#include "platform/wasm/module/seal_offsets.h"

#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/Constant.h>
#include <llvm/IR/Instructions.h>

#include <vector>

namespace platform::wasm {
namespace {

/// Whether `instruction` is an address with an offset that is not a constant, or a product of two
/// integers, neither of them a constant.
bool joins_run_time_values(const llvm::Instruction& instruction) {
  if (auto* address = llvm::dyn_cast<llvm::GetElementPtrInst>(&instruction)) {
    return !address->hasAllConstantIndices();
  }
  if (instruction.getOpcode() != llvm::Instruction::Mul) return false;
  if (!instruction.getType()->isIntegerTy()) return false;
  return !llvm::isa<llvm::Constant>(instruction.getOperand(0)) &&
         !llvm::isa<llvm::Constant>(instruction.getOperand(1));
}

}  // namespace

llvm::PreservedAnalyses SealOffsets::run(llvm::Function& function,
                                         llvm::FunctionAnalysisManager& analyses) {
  auto& loops = analyses.getResult<llvm::LoopAnalysis>(function);
  std::vector<llvm::Instruction*> offsets;
  for (llvm::BasicBlock& block : function) {
    const llvm::Loop* loop = loops.getLoopFor(&block);
    if (loop != nullptr && loop->isInnermost()) continue;
    for (llvm::Instruction& instruction : block) {
      if (joins_run_time_values(instruction)) offsets.push_back(&instruction);
    }
  }
  // Freezing only makes a value more defined: it is the value itself wherever that is not poison.
  for (llvm::Instruction* offset : offsets) {
    auto* sealed = new llvm::FreezeInst(offset, "", offset->getNextNode());
    offset->replaceUsesWithIf(sealed, [sealed](llvm::Use& use) { return use.getUser() != sealed; });
  }
  if (offsets.empty()) return llvm::PreservedAnalyses::all();
  llvm::PreservedAnalyses preserved;
  preserved.preserveSet<llvm::CFGAnalyses>();
  return preserved;
}

}  // namespace platform::wasm
