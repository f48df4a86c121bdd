#include "platform/wasm/module/skip_untaken_arms.h"

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/TargetTransformInfo.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>

#include <utility>
#include <vector>

#include "platform/wasm/module/own_instructions.h"
#include "platform/wasm/module/purity.h"

namespace platform::wasm {
namespace {

using llvm::BasicBlock;
using llvm::Instruction;
using llvm::SelectInst;
using llvm::Value;

/// What a branch costs where it is mistaken, in the units of the target's costs of throughput: a
/// pipeline refilled, about as long as a few divisions.
constexpr llvm::InstructionCost::CostType mistaken_branch_cost = 16;

/// Whether the instruction is one that a select's arm is worth skipping for.
bool is_dear(const Instruction& instruction) {
  switch (instruction.getOpcode()) {
    case Instruction::FDiv:
    case Instruction::FRem:
    case Instruction::SDiv:
    case Instruction::UDiv:
    case Instruction::SRem:
    case Instruction::URem: return true;
    default: break;
  }
  if (calls_out(instruction)) return true;
  const auto* intrinsic = llvm::dyn_cast<llvm::IntrinsicInst>(&instruction);
  return intrinsic && intrinsic->getIntrinsicID() == llvm::Intrinsic::sqrt;
}

/// Whether `value` is computed in `block` by dear work of its own block.
bool needs_dear_work(Value* value, BasicBlock& block) {
  llvm::SmallPtrSet<const Instruction*, 32> seen;
  std::vector<const Instruction*> unvisited;
  auto reach = [&](Value* operand) {
    const auto* instruction = llvm::dyn_cast<Instruction>(operand);
    if (instruction && instruction->getParent() == &block &&
        !llvm::isa<llvm::PHINode>(instruction) && seen.insert(instruction).second) {
      unvisited.push_back(instruction);
    }
  };
  reach(value);
  while (!unvisited.empty()) {
    const Instruction* instruction = unvisited.back();
    unvisited.pop_back();
    if (is_dear(*instruction)) return true;
    for (Value* operand : instruction->operands()) reach(operand);
  }
  return false;
}

/// Whether `loop` computes `test` from what it does not change, so that a test of it belongs out of
/// the loop.
bool is_invariant(Value* test, const llvm::Loop& loop) {
  const auto* instruction = llvm::dyn_cast<Instruction>(test);
  return loop.isLoopInvariant(test) || loop.hasLoopInvariantOperands(instruction);
}

/// A select whose one arm needs dear work, and the operand of that arm.
struct Choice {
  SelectInst* select;
  unsigned arm;  ///< 1 where the test's truth takes the dear arm, 2 where its falsehood does.
};

/// The selects of `block` that choose by a test that `loop` computes afresh at each pass, between
/// an arm that needs dear work and one that does not.
std::vector<Choice> choices_in(BasicBlock& block, const llvm::Loop& loop) {
  std::vector<Choice> choices;
  for (Instruction& instruction : block) {
    auto* select = llvm::dyn_cast<SelectInst>(&instruction);
    if (!select || is_invariant(select->getCondition(), loop)) continue;
    bool when_true = needs_dear_work(select->getTrueValue(), block);
    bool when_false = needs_dear_work(select->getFalseValue(), block);
    if (when_true != when_false) choices.push_back({select, when_true ? 1U : 2U});
  }
  return choices;
}

/// Whether `any` of the choices' tests takes its dear arm, built before `at`.
Value* any_taken(const std::vector<Choice>& choices, Instruction* at) {
  llvm::IRBuilder<> build(at);
  // By the arm that the test's truth takes: selects of the lanes of one vector share their test.
  llvm::SmallPtrSet<Value*, 8> tests[2];
  Value* any = nullptr;
  for (const Choice& choice : choices) {
    Value* test = choice.select->getCondition();
    if (!tests[choice.arm - 1].insert(test).second) continue;
    if (choice.arm == 2) test = build.CreateNot(test);
    if (test->getType()->isVectorTy()) test = build.CreateOrReduce(test);
    any = any ? build.CreateOr(any, test) : test;
  }
  return any;
}

/// Moves `work` into a block of its own, entered from `block` when `any` holds, before the first
/// of the selects that read it; where the block is skipped, no select takes what it computes.
void put_behind_branch(BasicBlock& block, const std::vector<Instruction*>& work,
                       const std::vector<Choice>& choices, Instruction* first_select) {
  Value* any = any_taken(choices, first_select);
  BasicBlock* rest = block.splitBasicBlock(first_select);
  BasicBlock* arm = BasicBlock::Create(block.getContext(), "", block.getParent(), rest);
  Instruction* into_rest = llvm::IRBuilder<>(arm).CreateBr(rest);
  for (Instruction* instruction : work) instruction->moveBefore(into_rest);
  Instruction* fall_through = block.getTerminator();
  llvm::IRBuilder<>(fall_through).CreateCondBr(any, arm, rest);
  fall_through->eraseFromParent();
  for (Instruction* instruction : work) {
    bool read_after = llvm::any_of(instruction->users(), [&](const llvm::User* user) {
      return llvm::cast<Instruction>(user)->getParent() != arm;
    });
    if (!read_after) continue;
    llvm::PHINode* joined =
        llvm::PHINode::Create(instruction->getType(), 2, "", rest->getFirstNonPHIIt());
    joined->addIncoming(instruction, arm);
    joined->addIncoming(llvm::PoisonValue::get(instruction->getType()), &block);
    instruction->replaceUsesWithIf(joined, [&](const llvm::Use& use) {
      const auto* user = llvm::cast<Instruction>(use.getUser());
      return user != joined && user->getParent() != arm;
    });
  }
}

/// Puts the work of the dear arms of `block` behind a branch, where that pays.
bool skip_arms(BasicBlock& block, const llvm::Loop& loop, const llvm::TargetTransformInfo& target) {
  std::vector<Choice> choices = choices_in(block, loop);
  if (choices.empty()) return false;
  llvm::DenseMap<const SelectInst*, unsigned> arm_of;
  std::vector<Value*> arms;
  for (const Choice& choice : choices) {
    arm_of[choice.select] = choice.arm;
    arms.push_back(choice.select->getOperand(choice.arm));
  }
  std::vector<Instruction*> work = own_instructions(
      block, arms,
      [&](const llvm::Use& use) {
        const auto* select = llvm::dyn_cast<SelectInst>(use.getUser());
        auto found = select ? arm_of.find(select) : arm_of.end();
        return found != arm_of.end() && use.getOperandNo() == found->second;
      },
      touches_nothing);
  llvm::SmallPtrSet<const Instruction*, 32> moved(work.begin(), work.end());
  std::erase_if(choices, [&](const Choice& choice) {
    auto* arm = llvm::dyn_cast<Instruction>(choice.select->getOperand(choice.arm));
    return !arm || !moved.contains(arm);
  });
  if (choices.empty() ||
      !llvm::any_of(work, [](const Instruction* each) { return is_dear(*each); })) {
    return false;
  }
  llvm::InstructionCost cost = 0;
  for (const Instruction* instruction : work) {
    cost += target.getInstructionCost(instruction, llvm::TargetTransformInfo::TCK_RecipThroughput);
  }
  if (!cost.isValid() || cost < mistaken_branch_cost) return false;

  // The branch stands before the first select; the tests, and all that the work reads besides its
  // own, must be computed there already.
  Instruction* first_select = choices.front().select;
  llvm::SmallPtrSet<const Instruction*, 32> after;
  for (Instruction* each = first_select; each; each = each->getNextNode()) after.insert(each);
  auto ready = [&](Value* value) {
    const auto* instruction = llvm::dyn_cast<Instruction>(value);
    return !instruction || moved.contains(instruction) || !after.contains(instruction);
  };
  for (const Choice& choice : choices) {
    if (!ready(choice.select->getCondition())) return false;
  }
  for (const Instruction* instruction : work) {
    if (!llvm::all_of(instruction->operands(), ready)) return false;
  }
  put_behind_branch(block, work, choices, first_select);
  return true;
}

}  // namespace

llvm::PreservedAnalyses SkipUntakenArms::run(llvm::Function& function,
                                             llvm::FunctionAnalysisManager& analyses) {
  auto& loops = analyses.getResult<llvm::LoopAnalysis>(function);
  auto& target = analyses.getResult<llvm::TargetIRAnalysis>(function);
  std::vector<std::pair<BasicBlock*, const llvm::Loop*>> blocks;
  for (BasicBlock& block : function) {
    if (const llvm::Loop* loop = loops.getLoopFor(&block)) blocks.emplace_back(&block, loop);
  }
  bool changed = false;
  for (auto [block, loop] : blocks) changed |= skip_arms(*block, *loop, target);
  return changed ? llvm::PreservedAnalyses::none() : llvm::PreservedAnalyses::all();
}

}  // namespace platform::wasm
