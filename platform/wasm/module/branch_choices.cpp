#include "platform/wasm/module/branch_choices.h"

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/VectorUtils.h>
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

/// Whether `select` chooses between two numbers, or two vectors of numbers lane by lane; a choice
/// of truths is an `and` or an `or`, which a branch would only lengthen.
bool chooses_numbers(const SelectInst& select) {
  llvm::Type* chosen = select.getType()->getScalarType();
  bool lane_by_lane =
      select.getType()->isVectorTy() == select.getCondition()->getType()->isVectorTy();
  return lane_by_lane && !chosen->isIntegerTy(1);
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

/// Whether the lanes of `test`, a vector of truths, mostly agree from one pass of `loop` to the
/// next, so that a branch on whether they all hold or none does is seldom mispredicted: the same
/// truth in every lane, or each lane's value compared with a bound that the loop does not change,
/// as the heights of balls side by side are with the floor. Lanes compared with each other, as a
/// window's largest value is kept lane by lane, differ as often as the values do. A test of whether
/// a value is NaN, as a largest value that keeps a NaN is written, almost always agrees, but the
/// blend is one instruction where the branches on its lanes are four, and a loop of such extremes
/// has enough of them side by side that it is never waiting on one.
bool lanes_mostly_agree(Value* test, const llvm::Loop& loop) {
  if (llvm::getSplatValue(test)) return true;
  const auto* compare = llvm::dyn_cast<llvm::CmpInst>(test);
  if (!compare) return false;
  if (compare->getPredicate() == llvm::CmpInst::FCMP_UNO ||
      compare->getPredicate() == llvm::CmpInst::FCMP_ORD) {
    return false;
  }
  return loop.isLoopInvariant(compare->getOperand(0)) ||
         loop.isLoopInvariant(compare->getOperand(1));
}

/// The selects of numbers in `loop` that are on its chain from pass to pass by their tests, and
/// beside them every other select of a number by one of those tests, which the same branch takes
/// for nothing.
std::vector<SelectInst*> choices_on_chain(const llvm::Loop& loop) {
  llvm::SmallPtrSet<const Value*, 8> tests;
  std::vector<SelectInst*> selects;
  for (llvm::BasicBlock* block : loop.blocks()) {
    for (Instruction& instruction : *block) {
      auto* select = llvm::dyn_cast<SelectInst>(&instruction);
      if (!select || !chooses_numbers(*select)) continue;
      selects.push_back(select);
      Value* test = select->getCondition();
      if (is_extreme(*select) || tests_low_bits(test)) continue;
      if (test->getType()->isVectorTy() && !lanes_mostly_agree(test, loop)) continue;
      Carried made = carried_made_by(*select, loop);
      if (!made.empty() && reads_any(test, made, loop)) tests.insert(test);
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

/// Replaces the selects of `run` by one branch on `test`, a truth that stands for theirs in every
/// lane, just before the last of them, to a block for each side, which meet again where each
/// select's value is chosen by the side taken.
void branch_on_truth(const std::vector<SelectInst*>& run, Value* test) {
  SelectInst& last = *run.back();
  Instruction* when_true = nullptr;
  Instruction* when_false = nullptr;
  llvm::SplitBlockAndInsertIfThenElse(test, &last, &when_true, &when_false);
  for (SelectInst* select : run) {
    PHINode* chosen = PHINode::Create(select->getType(), 2, "", &last);
    chosen->addIncoming(select->getTrueValue(), when_true->getParent());
    chosen->addIncoming(select->getFalseValue(), when_false->getParent());
    chosen->takeName(select);
    select->replaceAllUsesWith(chosen);
  }
  for (SelectInst* select : run) select->eraseFromParent();
}

/// Replaces the selects of `run`, whose test is a vector of truths, by branches on its lanes just
/// before the last of them: where no lane holds, each takes its second value whole, where every
/// lane does, its first, and only where the lanes differ does it choose lane by lane as before.
/// The lanes of a few bodies side by side mostly agree from one pass to the next, as the balls in
/// the air do until one of them bounces, so that the branches are seldom mispredicted.
void branch_on_lanes(const std::vector<SelectInst*>& run) {
  SelectInst& last = *run.back();
  Value* test = last.getCondition();
  auto* lanes = llvm::cast<llvm::FixedVectorType>(test->getType());
  llvm::IRBuilder<> builder(&last);
  Value* bits = builder.CreateBitCast(test, builder.getIntNTy(lanes->getNumElements()));
  Value* none = builder.CreateICmpEQ(bits, llvm::ConstantInt::get(bits->getType(), 0));
  Instruction* when_none = nullptr;
  Instruction* when_some = nullptr;
  llvm::SplitBlockAndInsertIfThenElse(none, &last, &when_none, &when_some);
  builder.SetInsertPoint(when_some);
  Value* all = builder.CreateICmpEQ(bits, llvm::ConstantInt::getAllOnesValue(bits->getType()));
  Instruction* when_all = nullptr;
  Instruction* when_mixed = nullptr;
  llvm::SplitBlockAndInsertIfThenElse(all, when_some, &when_all, &when_mixed);
  llvm::BasicBlock* some = when_some->getParent();
  for (SelectInst* select : run) {
    builder.SetInsertPoint(when_mixed);
    Value* mixed = builder.CreateSelect(test, select->getTrueValue(), select->getFalseValue());
    PHINode* taken_some = PHINode::Create(select->getType(), 2, "", when_some);
    taken_some->addIncoming(select->getTrueValue(), when_all->getParent());
    taken_some->addIncoming(mixed, when_mixed->getParent());
    PHINode* chosen = PHINode::Create(select->getType(), 2, "", &last);
    chosen->addIncoming(select->getFalseValue(), when_none->getParent());
    chosen->addIncoming(taken_some, some);
    chosen->takeName(select);
    select->replaceAllUsesWith(chosen);
  }
  for (SelectInst* select : run) select->eraseFromParent();
}

/// Takes the selects of `run` off the chain by branches on their test, or on the truth that every
/// lane of it holds.
void branch(const std::vector<SelectInst*>& run) {
  Value* test = run.back()->getCondition();
  if (!test->getType()->isVectorTy()) return branch_on_truth(run, test);
  if (Value* every_lane = llvm::getSplatValue(test)) return branch_on_truth(run, every_lane);
  branch_on_lanes(run);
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
