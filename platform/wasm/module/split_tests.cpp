#include "platform/wasm/module/split_tests.h"

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>

#include <vector>

#include "platform/wasm/module/own_instructions.h"
#include "platform/wasm/module/purity.h"

namespace platform::wasm {
namespace {

using llvm::BasicBlock;
using llvm::BranchInst;
using llvm::Instruction;
using llvm::PHINode;
using llvm::Value;

/// Branches on `cheap` at the end of the block, and on `costly` in a block of its own after it,
/// which computes what only `costly` needs.
void split(BranchInst& branch, Instruction& test, Value* cheap, Value* costly,
           const std::vector<Instruction*>& moved) {
  BasicBlock& block = *branch.getParent();
  bool is_or = test.getOpcode() == Instruction::Or;
  BasicBlock* when_true = branch.getSuccessor(0);
  BasicBlock* when_false = branch.getSuccessor(1);
  BasicBlock* decided = is_or ? when_true : when_false;
  BasicBlock* open = is_or ? when_false : when_true;

  BasicBlock* rest =
      BasicBlock::Create(block.getContext(), "", block.getParent(), block.getNextNode());
  BranchInst* second = llvm::IRBuilder<>(rest).CreateCondBr(costly, when_true, when_false);
  for (Instruction* instruction : moved) instruction->moveBefore(second);
  for (PHINode& phi : decided->phis()) phi.addIncoming(phi.getIncomingValueForBlock(&block), rest);
  for (PHINode& phi : open->phis()) phi.replaceIncomingBlockWith(&block, rest);

  llvm::IRBuilder<>(&branch).CreateCondBr(cheap, is_or ? decided : rest, is_or ? rest : decided);
  branch.eraseFromParent();
  test.eraseFromParent();
}

/// Splits the test of the block's branch, where it has the form that `SplitTests` names.
bool split_test(BasicBlock& block) {
  auto* branch = llvm::dyn_cast<BranchInst>(block.getTerminator());
  if (!branch || !branch->isConditional()) return false;
  if (branch->getSuccessor(0) == branch->getSuccessor(1)) return false;
  auto* test = llvm::dyn_cast<llvm::BinaryOperator>(branch->getCondition());
  if (!test || test->getParent() != &block || !test->hasOneUse()) return false;
  if (test->getOpcode() != Instruction::Or && test->getOpcode() != Instruction::And) return false;
  // The instructions that compute `root` for the test and for nothing else.
  auto own = [&](Value* root) {
    return own_instructions(
        block, {root}, [&](const llvm::Use& use) { return use.getUser() == test; },
        [](const Instruction&) { return true; });
  };
  for (unsigned costly : {0U, 1U}) {
    std::vector<Instruction*> moved = own(test->getOperand(costly));
    if (!llvm::any_of(moved, [](const Instruction* each) { return calls_out(*each); })) continue;
    if (!llvm::all_of(moved, [](const Instruction* each) { return touches_nothing(*each); })) {
      return false;
    }
    Value* cheap = test->getOperand(1 - costly);
    std::vector<Instruction*> kept = own(cheap);
    if (llvm::any_of(kept, [](const Instruction* each) { return calls_out(*each); })) return false;
    split(*branch, *test, cheap, test->getOperand(costly), moved);
    return true;
  }
  return false;
}

}  // namespace

llvm::PreservedAnalyses SplitTests::run(llvm::Function& function,
                                        llvm::FunctionAnalysisManager& /*analyses*/) {
  std::vector<BasicBlock*> blocks;
  for (BasicBlock& block : function) blocks.push_back(&block);
  bool changed = false;
  for (BasicBlock* block : blocks) changed |= split_test(*block);
  return changed ? llvm::PreservedAnalyses::none() : llvm::PreservedAnalyses::all();
}

}  // namespace platform::wasm
