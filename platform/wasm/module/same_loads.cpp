#include "platform/wasm/module/same_loads.h"

#include <llvm/ADT/STLExtras.h>
#include <llvm/Analysis/ScalarEvolution.h>
#include <llvm/IR/Instructions.h>

#include <vector>

namespace platform::wasm {
namespace {

/// The addition of a chain of single-use additions from `sum` down that has `term` as an operand,
/// each of the chain's additions in `path`, where there is one.
llvm::BinaryOperator* adding(llvm::Value* sum, llvm::Value* term,
                             std::vector<llvm::BinaryOperator*>& path) {
  auto* add = llvm::dyn_cast<llvm::BinaryOperator>(sum);
  if (!add || add->getOpcode() != llvm::Instruction::Add || !add->hasOneUse()) return nullptr;
  path.push_back(add);
  if (add->getOperand(0) == term || add->getOperand(1) == term) return add;
  for (llvm::Value* operand : add->operands()) {
    if (llvm::BinaryOperator* found = adding(operand, term, path)) return found;
  }
  path.pop_back();
  return nullptr;
}

/// Takes `term` out of the sum that `difference` takes it from, where that sum adds it: Ints wrap,
/// so the sum without it is the difference, and the additions on the way to it may then wrap
/// where they did not.
bool cancel(llvm::BinaryOperator& difference, llvm::Value* term) {
  std::vector<llvm::BinaryOperator*> path;
  llvm::BinaryOperator* add = adding(difference.getOperand(0), term, path);
  if (!add) return false;
  llvm::Value* other = add->getOperand(add->getOperand(0) == term ? 1 : 0);
  for (llvm::BinaryOperator* step : path) step->dropPoisonGeneratingFlags();
  add->replaceAllUsesWith(other);
  llvm::Value* rest = path.front() == add ? other : path.front();
  difference.replaceAllUsesWith(rest);
  difference.eraseFromParent();
  add->eraseFromParent();
  return true;
}

}  // namespace

llvm::PreservedAnalyses SameLoads::run(llvm::Function& function,
                                       llvm::FunctionAnalysisManager& analyses) {
  auto& evolution = analyses.getResult<llvm::ScalarEvolutionAnalysis>(function);
  std::vector<llvm::LoadInst*> kept;
  for (llvm::BasicBlock& block : function) {
    // The loads since the last instruction that may write memory, each with its place.
    std::vector<std::pair<llvm::LoadInst*, const llvm::SCEV*>> read;
    for (llvm::Instruction& instruction : llvm::make_early_inc_range(block)) {
      auto* load = llvm::dyn_cast<llvm::LoadInst>(&instruction);
      if (!load) {
        if (instruction.mayWriteToMemory()) read.clear();
        continue;
      }
      if (!load->isSimple()) continue;
      const llvm::SCEV* place = evolution.getSCEV(load->getPointerOperand());
      auto same = llvm::find_if(read, [&](const auto& earlier) {
        return earlier.second == place && earlier.first->getType() == load->getType();
      });
      if (same == read.end()) {
        read.emplace_back(load, place);
        continue;
      }
      load->replaceAllUsesWith(same->first);
      load->eraseFromParent();
      kept.push_back(same->first);
    }
  }
  if (kept.empty()) return llvm::PreservedAnalyses::all();
  for (llvm::LoadInst* load : kept) {
    if (!load->getType()->isIntegerTy()) continue;
    std::vector<llvm::BinaryOperator*> differences;
    for (llvm::User* user : load->users()) {
      auto* difference = llvm::dyn_cast<llvm::BinaryOperator>(user);
      if (difference && difference->getOpcode() == llvm::Instruction::Sub &&
          difference->getOperand(1) == load) {
        differences.push_back(difference);
      }
    }
    for (llvm::BinaryOperator* difference : differences) cancel(*difference, load);
  }
  llvm::PreservedAnalyses preserved;
  preserved.preserveSet<llvm::CFGAnalyses>();
  return preserved;
}

}  // namespace platform::wasm
