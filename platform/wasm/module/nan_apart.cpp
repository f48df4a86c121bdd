#include "platform/wasm/module/nan_apart.h"

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/PatternMatch.h>

#include <utility>
#include <vector>

namespace platform::wasm {

bool tests_for_nan(const llvm::Value* test, const llvm::Value* value) {
  const auto* compare = llvm::dyn_cast<llvm::FCmpInst>(test);
  if (!compare || compare->getPredicate() != llvm::FCmpInst::FCMP_UNO) return false;
  const llvm::Value* left = compare->getOperand(0);
  const llvm::Value* right = compare->getOperand(1);
  if (left != value) std::swap(left, right);
  if (left != value) return false;
  return right == value || llvm::PatternMatch::match(right, llvm::PatternMatch::m_NonNaN());
}

namespace {

/// Whether `test` compares the two values of `choice`, in either order.
bool compares_values(const llvm::Value* test, const llvm::SelectInst& choice) {
  const auto* compare = llvm::dyn_cast<llvm::FCmpInst>(test);
  if (!compare) return false;
  const llvm::Value* first = choice.getTrueValue();
  const llvm::Value* second = choice.getFalseValue();
  return (compare->getOperand(0) == first && compare->getOperand(1) == second) ||
         (compare->getOperand(0) == second && compare->getOperand(1) == first);
}

/// A choice by the union of a test that its first value is NaN and a comparison of its values.
struct Union {
  llvm::SelectInst* choice;
  llvm::Value* nan;
  llvm::Value* comparison;
};

std::vector<Union> unions_in(llvm::Function& function) {
  using namespace llvm::PatternMatch;
  std::vector<Union> found;
  for (llvm::BasicBlock& block : function) {
    for (llvm::Instruction& instruction : block) {
      auto* choice = llvm::dyn_cast<llvm::SelectInst>(&instruction);
      llvm::Value* one = nullptr;
      llvm::Value* other = nullptr;
      if (!choice || !match(choice->getCondition(), m_LogicalOr(m_Value(one), m_Value(other)))) {
        continue;
      }
      if (tests_for_nan(other, choice->getTrueValue())) std::swap(one, other);
      if (tests_for_nan(one, choice->getTrueValue()) && compares_values(other, *choice)) {
        found.push_back({choice, one, other});
      }
    }
  }
  return found;
}

}  // namespace

llvm::PreservedAnalyses NanApart::run(llvm::Function& function, llvm::FunctionAnalysisManager&) {
  std::vector<Union> unions = unions_in(function);
  // Where the first value is NaN both give it, and elsewhere both choose by the comparison.
  for (const Union& apart : unions) {
    llvm::IRBuilder<> builder(apart.choice);
    llvm::Value* first = apart.choice->getTrueValue();
    llvm::Value* compared =
        builder.CreateSelect(apart.comparison, first, apart.choice->getFalseValue());
    llvm::Value* chosen = builder.CreateSelect(apart.nan, first, compared);
    chosen->takeName(apart.choice);
    apart.choice->replaceAllUsesWith(chosen);
    apart.choice->eraseFromParent();
  }
  if (unions.empty()) return llvm::PreservedAnalyses::all();
  llvm::PreservedAnalyses preserved;
  preserved.preserveSet<llvm::CFGAnalyses>();
  return preserved;
}

}  // namespace platform::wasm
