#include "platform/wasm/module/branch_choices.h"

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>

#include <algorithm>
#include <vector>

namespace platform::wasm {
namespace {

using llvm::Instruction;
using llvm::PHINode;
using llvm::SelectInst;
using llvm::Value;

using Carried = llvm::SmallPtrSet<const PHINode*, 8>;

/// The values that `loop` carries from pass to pass which `from` goes on to make, through what it
/// computes within a pass.
Carried carried_made_by(const Instruction& from, const llvm::Loop& loop) {
  Carried reached;
  llvm::SmallPtrSet<const Instruction*, 32> seen;
  std::vector<const Instruction*> unvisited = {&from};
  while (!unvisited.empty()) {
    const Instruction* instruction = unvisited.back();
    unvisited.pop_back();
    for (const llvm::User* user : instruction->users()) {
      const auto* reader = llvm::cast<Instruction>(user);
      if (!loop.contains(reader)) continue;
      if (const auto* phi = llvm::dyn_cast<PHINode>(reader);
          phi && phi->getParent() == loop.getHeader()) {
        reached.insert(phi);
      } else if (seen.insert(reader).second) {
        unvisited.push_back(reader);
      }
    }
  }
  return reached;
}

/// Whether `value`, within a pass of `loop`, reads one of `carried`.
bool reads_any(Value* value, const Carried& carried, const llvm::Loop& loop) {
  llvm::SmallPtrSet<const Instruction*, 32> seen;
  std::vector<const Instruction*> unvisited;
  auto reach = [&](Value* operand) {
    const auto* instruction = llvm::dyn_cast<Instruction>(operand);
    if (instruction && loop.contains(instruction) && seen.insert(instruction).second) {
      unvisited.push_back(instruction);
    }
  };
  reach(value);
  while (!unvisited.empty()) {
    const Instruction* instruction = unvisited.back();
    unvisited.pop_back();
    const auto* phi = llvm::dyn_cast<PHINode>(instruction);
    if (phi && phi->getParent() == loop.getHeader()) {
      if (carried.contains(phi)) return true;
      continue;
    }
    for (Value* operand : instruction->operands()) reach(operand);
  }
  return false;
}

/// Whether `select` chooses between the two values that its test compares, as `min` and `max` do.
bool is_extreme(const SelectInst& select) {
  const auto* test = llvm::dyn_cast<llvm::CmpInst>(select.getCondition());
  if (!test) return false;
  const Value* left = test->getOperand(0);
  const Value* right = test->getOperand(1);
  const Value* chosen = select.getTrueValue();
  const Value* other = select.getFalseValue();
  return (chosen == left && other == right) || (chosen == right && other == left);
}

/// Whether `select` chooses between two numbers by a scalar test; a choice of truths is an `and` or
/// an `or`, which a branch would only lengthen.
bool chooses_numbers(const SelectInst& select) {
  return !select.getType()->isVectorTy() && !select.getType()->isIntegerTy(1) &&
         !select.getCondition()->getType()->isVectorTy();
}

/// Whether `value` is a remainder, or a whole number's low bits, or the remainder floored.
bool is_remainder(const Value* value) {
  if (const auto* floored = llvm::dyn_cast<SelectInst>(value)) {
    return is_remainder(floored->getTrueValue()) || is_remainder(floored->getFalseValue());
  }
  const auto* operation = llvm::dyn_cast<llvm::BinaryOperator>(value);
  if (!operation) return false;
  llvm::Instruction::BinaryOps opcode = operation->getOpcode();
  return opcode == llvm::Instruction::SRem || opcode == llvm::Instruction::URem ||
         (opcode == llvm::Instruction::And && !operation->getType()->isIntegerTy(1));
}

/// Whether `test` compares a remainder or the low bits of a whole number, as a parity is. From one
/// pass to the next such a test changes as often as not, so a branch on it would be mispredicted
/// about as often as it is taken, where a select costs only both arms.
bool tests_low_bits(const Value* test) {
  if (llvm::isa<llvm::TruncInst>(test)) return true;
  const auto* compare = llvm::dyn_cast<llvm::ICmpInst>(test);
  return compare && (is_remainder(compare->getOperand(0)) || is_remainder(compare->getOperand(1)));
}

/// The selects of scalars in `loop` that are on its chain from pass to pass by their tests, and
/// beside them every other select of a scalar by one of those tests, which the same branch takes
/// for nothing.
std::vector<SelectInst*> choices_on_chain(const llvm::Loop& loop) {
  llvm::SmallPtrSet<const Value*, 8> tests;
  std::vector<SelectInst*> selects;
  for (llvm::BasicBlock* block : loop.blocks()) {
    for (Instruction& instruction : *block) {
      auto* select = llvm::dyn_cast<SelectInst>(&instruction);
      if (!select || !chooses_numbers(*select)) continue;
      selects.push_back(select);
      if (is_extreme(*select) || tests_low_bits(select->getCondition())) continue;
      Carried made = carried_made_by(*select, loop);
      if (!made.empty() && reads_any(select->getCondition(), made, loop)) {
        tests.insert(select->getCondition());
      }
    }
  }
  std::erase_if(selects,
                [&](const SelectInst* select) { return !tests.contains(select->getCondition()); });
  return selects;
}

/// Gathers `choices`, in the order of their blocks, into runs of one block and one test, each of
/// which one branch can take: no instruction before the last of a run reads one of the others (a
/// phi reads it on the way into its block, so after it).
std::vector<std::vector<SelectInst*>> one_branch_each(const std::vector<SelectInst*>& choices) {
  std::vector<std::vector<SelectInst*>> runs;
  for (SelectInst* select : choices) {
    if (!runs.empty()) {
      std::vector<SelectInst*>& run = runs.back();
      bool same_test = run.front()->getParent() == select->getParent() &&
                       run.front()->getCondition() == select->getCondition();
      auto read_before = [&](const SelectInst* earlier) {
        return llvm::any_of(earlier->users(), [&](const llvm::User* user) {
          const auto* reader = llvm::cast<Instruction>(user);
          return !llvm::isa<PHINode>(reader) && reader->getParent() == select->getParent() &&
                 reader->comesBefore(select);
        });
      };
      if (same_test && llvm::none_of(run, read_before)) {
        run.push_back(select);
        continue;
      }
    }
    runs.push_back({select});
  }
  return runs;
}

/// Replaces the selects of `run` by one branch on their test, just before the last of them, to a
/// block for each side, which meet again where each select's value is chosen by the side taken.
void branch(const std::vector<SelectInst*>& run) {
  SelectInst& last = *run.back();
  Instruction* when_true = nullptr;
  Instruction* when_false = nullptr;
  llvm::SplitBlockAndInsertIfThenElse(last.getCondition(), &last, &when_true, &when_false);
  for (SelectInst* select : run) {
    PHINode* chosen = PHINode::Create(select->getType(), 2, "", &last);
    chosen->addIncoming(select->getTrueValue(), when_true->getParent());
    chosen->addIncoming(select->getFalseValue(), when_false->getParent());
    chosen->takeName(select);
    select->replaceAllUsesWith(chosen);
  }
  for (SelectInst* select : run) select->eraseFromParent();
}

}  // namespace

llvm::PreservedAnalyses BranchChoices::run(llvm::Function& function,
                                           llvm::FunctionAnalysisManager& analyses) {
  std::vector<SelectInst*> choices;
  for (llvm::Loop* loop : analyses.getResult<llvm::LoopAnalysis>(function).getLoopsInPreorder()) {
    if (!loop->isInnermost()) continue;
    for (SelectInst* select : choices_on_chain(*loop)) choices.push_back(select);
  }
  for (const std::vector<SelectInst*>& run : one_branch_each(choices)) branch(run);
  return choices.empty() ? llvm::PreservedAnalyses::all() : llvm::PreservedAnalyses::none();
}

}  // namespace platform::wasm
