#include "platform/wasm/module/lane_extremes.h"

#include "platform/wasm/module/nan_apart.h"

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/LoopUtils.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

namespace platform::wasm {
namespace {

/// A header phi that keeps the largest or least of itself and a sample at each pass.
struct Chain {
  llvm::PHINode* phi;
  llvm::SelectInst* choice;
  llvm::Value* sample;
  bool largest;
};

/// A header phi that keeps itself once it is NaN and otherwise takes a sample.
struct Keeper {
  llvm::PHINode* phi;
  llvm::SelectInst* choice;
  llvm::Value* sample;
};

/// Whether `value`'s only users are `allowed` and instructions outside `loop`.
bool read_only_by(const llvm::Value& value, const llvm::Loop& loop,
                  std::initializer_list<const llvm::Value*> allowed) {
  return std::ranges::all_of(value.users(), [&](const llvm::User* user) {
    const auto* instruction = llvm::dyn_cast<llvm::Instruction>(user);
    return std::ranges::find(allowed, user) != allowed.end() ||
           (instruction && !loop.contains(instruction));
  });
}

/// The choice that `phi` takes from the latch, where a test of `phi` alone makes it, and where
/// inside the loop only the two read `phi` and only `phi` reads the choice. A chain is read nowhere
/// else; what the loop leaves of a keeper is read after it, where it is the same in both forms.
llvm::SelectInst* choice_of(llvm::PHINode& phi, const llvm::Loop& loop, bool read_after) {
  auto* choice =
      llvm::dyn_cast<llvm::SelectInst>(phi.getIncomingValueForBlock(loop.getLoopLatch()));
  auto* test = choice ? llvm::dyn_cast<llvm::FCmpInst>(choice->getCondition()) : nullptr;
  if (!test || !loop.contains(choice) || !loop.contains(test)) return nullptr;
  if (read_after ? !read_only_by(*test, loop, {choice}) : !test->hasOneUse()) return nullptr;
  bool phi_read = read_after ? read_only_by(phi, loop, {test, choice})
                             : std::ranges::all_of(phi.users(), [&](const llvm::User* user) {
                                 return user == test || user == choice;
                               });
  if (!phi_read || !read_only_by(*choice, loop, {&phi})) return nullptr;
  return choice;
}

std::optional<Chain> chain_of(llvm::PHINode& phi, const llvm::Loop& loop) {
  llvm::SelectInst* choice = choice_of(phi, loop, false);
  if (!choice) return std::nullopt;
  auto* test = llvm::cast<llvm::FCmpInst>(choice->getCondition());
  llvm::Value* kept = choice->getTrueValue();
  llvm::Value* sample = kept == &phi ? choice->getFalseValue() : kept;
  if (sample == &phi || (kept != &phi && choice->getFalseValue() != &phi)) return std::nullopt;
  llvm::Value* left = test->getOperand(0);
  llvm::Value* right = test->getOperand(1);
  if (!((left == &phi && right == sample) || (left == sample && right == &phi))) {
    return std::nullopt;
  }
  // The test under which the phi keeps its value, with the phi on its left.
  llvm::CmpInst::Predicate keeps = test->getPredicate();
  if (left != &phi) keeps = llvm::CmpInst::getSwappedPredicate(keeps);
  if (kept != &phi) keeps = llvm::CmpInst::getInversePredicate(keeps);
  // Ordered or not, the two differ only at a NaN, after which the copy runs.
  keeps = llvm::CmpInst::getOrderedPredicate(keeps);
  bool largest = keeps == llvm::CmpInst::FCMP_OGT || keeps == llvm::CmpInst::FCMP_OGE;
  bool least = keeps == llvm::CmpInst::FCMP_OLT || keeps == llvm::CmpInst::FCMP_OLE;
  if (!largest && !least) return std::nullopt;
  return Chain{&phi, choice, sample, largest};
}

std::optional<Keeper> keeper_of(llvm::PHINode& phi, const llvm::Loop& loop) {
  llvm::SelectInst* choice = choice_of(phi, loop, true);
  if (!choice || choice->getTrueValue() != &phi || choice->getFalseValue() == &phi ||
      !tests_for_nan(choice->getCondition(), &phi)) {
    return std::nullopt;
  }
  return Keeper{&phi, choice, choice->getFalseValue()};
}

/// Whether the loop's passes may run again from its start with the same answers: it writes
/// nothing and has no other effect.
bool runs_again(const llvm::Loop& loop) {
  for (const llvm::BasicBlock* block : loop.blocks()) {
    for (const llvm::Instruction& instruction : *block) {
      if (instruction.mayWriteToMemory() || instruction.mayHaveSideEffects()) return false;
    }
  }
  return true;
}

class Lanes {
 public:
  Lanes(llvm::Function& function, llvm::Loop& loop, llvm::DominatorTree& dominators,
        llvm::LoopInfo& loops)
      : function_(function), loop_(loop), dominators_(dominators), loops_(loops) {}

  bool run() {
    if (!loop_.isInnermost() || !loop_.getLoopPreheader() || !loop_.getLoopLatch() ||
        loop_.getExitingBlock() != loop_.getLoopLatch() || !loop_.getExitBlock() ||
        loop_.getExitBlock()->getSinglePredecessor() != loop_.getLoopLatch() ||
        !runs_again(loop_)) {
      return false;
    }
    for (llvm::PHINode& phi : loop_.getHeader()->phis()) {
      if (!phi.getType()->isFloatingPointTy()) continue;
      if (auto chain = chain_of(phi, loop_)) {
        chains_.push_back(*chain);
      } else if (auto keeper = keeper_of(phi, loop_)) {
        keepers_.push_back(*keeper);
      }
    }
    if (chains_.empty()) return false;
    llvm::formLCSSA(loop_, dominators_, &loops_, nullptr);
    keep_as_it_was();
    into_lanes();
    return true;
  }

  /// The header of the loop as it was, once `run` has kept it.
  const llvm::BasicBlock* copied_header() const { return copied_header_; }

 private:
  /// A copy of the loop, which the run takes after the loop where the order may show; the exit's
  /// values come from whichever of the two ran last.
  void keep_as_it_was() {
    llvm::LLVMContext& context = function_.getContext();
    llvm::BasicBlock* preheader = loop_.getLoopPreheader();
    llvm::BasicBlock* latch = loop_.getLoopLatch();
    llvm::BasicBlock* exit = loop_.getExitBlock();
    llvm::ValueToValueMapTy copies;
    std::vector<llvm::BasicBlock*> blocks;
    for (llvm::BasicBlock* block : loop_.blocks()) {
      llvm::BasicBlock* copy = llvm::CloneBasicBlock(block, copies, ".ordered", &function_);
      copies[block] = copy;
      blocks.push_back(copy);
    }
    llvm::remapInstructionsInBlocks(blocks, copies);
    check_ = llvm::BasicBlock::Create(context, "lanes.check", &function_, exit);
    auto* again = llvm::BasicBlock::Create(context, "lanes.again", &function_, exit);
    auto* join = llvm::BasicBlock::Create(context, "lanes.join", &function_, exit);
    auto* header_copy = llvm::cast<llvm::BasicBlock>(copies[loop_.getHeader()]);
    auto* latch_copy = llvm::cast<llvm::BasicBlock>(copies[latch]);
    for (llvm::PHINode& phi : header_copy->phis()) {
      phi.setIncomingBlock(phi.getBasicBlockIndex(preheader), again);
    }
    latch->getTerminator()->replaceSuccessorWith(exit, check_);
    latch_copy->getTerminator()->replaceSuccessorWith(exit, join);
    llvm::BranchInst::Create(header_copy, again);
    llvm::BranchInst::Create(exit, join);
    for (llvm::PHINode& out : exit->phis()) {
      llvm::Value* value = out.getIncomingValue(0);
      auto* joined = llvm::PHINode::Create(out.getType(), 2, "", join->begin());
      joined->addIncoming(value, check_);
      llvm::Value* copy = copies.lookup(value);
      joined->addIncoming(copy ? copy : value, latch_copy);
      out.setIncomingBlock(0, join);
      out.setIncomingValue(0, joined);
    }
    again_ = again;
    join_ = join;
    copied_header_ = header_copy;
  }

  /// The loop's chains become IEEE extremes and its keepers take their samples, beside flags of
  /// what would make the order show; the check after the loop reads them.
  void into_lanes() {
    llvm::BasicBlock* preheader = loop_.getLoopPreheader();
    llvm::BasicBlock* latch = loop_.getLoopLatch();
    llvm::IRBuilder<> at_latch(latch->getTerminator());
    llvm::IRBuilder<> at_check(check_);
    auto flag = [&](llvm::Value* raised) {
      auto* phi = llvm::PHINode::Create(at_latch.getInt1Ty(), 2, "", loop_.getHeader()->begin());
      llvm::Value* next = at_latch.CreateOr(phi, raised);
      phi->addIncoming(at_latch.getFalse(), preheader);
      phi->addIncoming(next, latch);
      return next;
    };
    auto is_nan = [](llvm::IRBuilder<>& builder, llvm::Value* value) {
      return builder.CreateFCmpUNO(value, value);
    };
    llvm::Value* nan_seen = at_latch.getFalse();
    llvm::Value* again = at_check.getFalse();
    for (const Keeper& keeper : keepers_) {
      nan_seen = at_latch.CreateOr(nan_seen, is_nan(at_latch, keeper.sample));
      again = at_check.CreateOr(again,
                                is_nan(at_check, keeper.phi->getIncomingValueForBlock(preheader)));
      auto* test = llvm::cast<llvm::Instruction>(keeper.choice->getCondition());
      keeper.choice->replaceAllUsesWith(keeper.sample);
      keeper.choice->eraseFromParent();
      if (test->use_empty()) test->eraseFromParent();
    }
    for (const Chain& chain : chains_) {
      llvm::Value* start = chain.phi->getIncomingValueForBlock(preheader);
      nan_seen = at_latch.CreateOr(nan_seen, is_nan(at_latch, chain.sample));
      // Of two zeros, IEEE maximum takes +0 and minimum −0, where the loop takes the later one.
      unsigned bits = chain.sample->getType()->getPrimitiveSizeInBits();
      llvm::APInt passed = chain.largest ? llvm::APInt::getSignMask(bits) : llvm::APInt(bits, 0);
      auto passed_over = [&](llvm::IRBuilder<>& builder, llvm::Value* value) {
        return builder.CreateICmpEQ(builder.CreateBitCast(value, builder.getIntNTy(bits)),
                                    builder.getInt(passed));
      };
      llvm::Value* zero_seen = flag(passed_over(at_latch, chain.sample));
      llvm::IRBuilder<> at_choice(chain.choice);
      llvm::Value* extreme = at_choice.CreateBinaryIntrinsic(
          chain.largest ? llvm::Intrinsic::maximum : llvm::Intrinsic::minimum, chain.phi,
          chain.sample);
      auto* test = llvm::cast<llvm::Instruction>(chain.choice->getCondition());
      chain.choice->replaceAllUsesWith(extreme);
      chain.choice->eraseFromParent();
      test->eraseFromParent();
      // Only where the lanes end at the zero that they prefer can the loop have kept the other.
      llvm::APInt preferred = passed ^ llvm::APInt::getSignMask(bits);
      llvm::Value* at_zero = at_check.CreateICmpEQ(
          at_check.CreateBitCast(extreme, at_check.getIntNTy(bits)), at_check.getInt(preferred));
      llvm::Value* zeros = at_check.CreateOr(zero_seen, passed_over(at_check, start));
      again = at_check.CreateOr(
          again, at_check.CreateOr(is_nan(at_check, start), at_check.CreateAnd(zeros, at_zero)));
    }
    again = at_check.CreateOr(again, flag(nan_seen));
    at_check.CreateCondBr(again, again_, join_);
  }

  llvm::Function& function_;
  llvm::Loop& loop_;
  llvm::DominatorTree& dominators_;
  llvm::LoopInfo& loops_;
  std::vector<Chain> chains_;
  std::vector<Keeper> keepers_;
  llvm::BasicBlock* check_ = nullptr;
  llvm::BasicBlock* again_ = nullptr;
  llvm::BasicBlock* join_ = nullptr;
  llvm::BasicBlock* copied_header_ = nullptr;
};

}  // namespace

llvm::PreservedAnalyses LaneExtremes::run(llvm::Function& function,
                                          llvm::FunctionAnalysisManager& analyses) {
  // Each loop changed changes the blocks around it, so the loops are found again after it; a loop
  // is tried once, and the copies kept as they were are never tried.
  llvm::SmallPtrSet<const llvm::BasicBlock*, 8> tried;
  bool changed = false;
  for (bool more = true; more;) {
    more = false;
    auto& loops = analyses.getResult<llvm::LoopAnalysis>(function);
    auto& dominators = analyses.getResult<llvm::DominatorTreeAnalysis>(function);
    for (llvm::Loop* loop : loops.getLoopsInPreorder()) {
      if (!loop->isInnermost() || !tried.insert(loop->getHeader()).second) continue;
      Lanes lanes(function, *loop, dominators, loops);
      if (!lanes.run()) continue;
      tried.insert(lanes.copied_header());
      analyses.invalidate(function, llvm::PreservedAnalyses::none());
      changed = more = true;
      break;
    }
  }
  return changed ? llvm::PreservedAnalyses::none() : llvm::PreservedAnalyses::all();
}

}  // namespace platform::wasm
