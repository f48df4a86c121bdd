#include "platform/wasm/module/overlap_tails.h"

#include <llvm/Analysis/AliasAnalysis.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/MemoryLocation.h>
#include <llvm/Analysis/ScalarEvolution.h>
#include <llvm/Analysis/ScalarEvolutionExpressions.h>
#include <llvm/Analysis/TargetTransformInfo.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::wasm {
namespace {

using llvm::BasicBlock;
using llvm::Instruction;
using llvm::PHINode;
using llvm::Value;

/// A loop of one block whose last `left` passes, fewer than a vector's `lanes`, a copy runs again
/// as a whole vector.
struct Tail {
  BasicBlock* body;
  BasicBlock* preheader;
  BasicBlock* exit;
  llvm::ICmpInst* test;  ///< Of the counter that `test_step` steps, after its step.
  unsigned bound;        ///< The operand of `test` that the counter reaches at the end.
  std::int64_t test_step;
  std::vector<std::int64_t> steps;  ///< Of each phi of the body, in order.
  std::uint64_t lanes;
  std::uint64_t left;
};

/// The constant that `value` steps by at each pass of `loop`, where it is such a counter.
std::optional<std::int64_t> constant_step(Value* value, const llvm::Loop& loop,
                                          llvm::ScalarEvolution& evolution) {
  if (!value->getType()->isIntegerTy()) return std::nullopt;
  const auto* counter = llvm::dyn_cast<llvm::SCEVAddRecExpr>(evolution.getSCEV(value));
  if (!counter || counter->getLoop() != &loop || !counter->isAffine()) return std::nullopt;
  const auto* step = llvm::dyn_cast<llvm::SCEVConstant>(counter->getStepRecurrence(evolution));
  if (!step) return std::nullopt;
  return step->getAPInt().getSExtValue();
}

/// The widest float that `instruction` makes or takes, in bits, or 0.
unsigned float_bits(const Instruction& instruction) {
  unsigned bits = 0;
  auto take = [&](const llvm::Type* type) {
    if (type->isFPOrFPVectorTy()) bits = std::max(bits, type->getScalarSizeInBits());
  };
  take(instruction.getType());
  for (const llvm::Use& operand : instruction.operands()) take(operand->getType());
  return bits;
}

/// What the accesses of a loop's body are, where it may run a pass twice.
struct Accesses {
  std::vector<Instruction*> loads_and_stores;
  unsigned bits = 0;  ///< Of the widest sample loaded, stored or worked on.
  bool floats = false;
};

/// The most vectors' worth of passes of a loop over floats whose last passes run again.
constexpr std::uint64_t floats_within = 16;

/// The loads and stores of `body`, where each is of a sample, each store writes a place of its own
/// at each pass, and nothing else in the body touches memory or has an effect.
std::optional<Accesses> accesses_of(BasicBlock& body, const llvm::Loop& loop,
                                    llvm::ScalarEvolution& evolution) {
  Accesses accesses;
  bool writes = false;
  auto sample = [&](const llvm::Type* type) {
    if (!type->isIntegerTy() && !type->isFloatingPointTy()) return false;
    accesses.bits = std::max(accesses.bits, type->getScalarSizeInBits());
    return true;
  };
  for (Instruction& instruction : body) {
    if (unsigned bits = float_bits(instruction)) {
      accesses.floats = true;
      accesses.bits = std::max(accesses.bits, bits);
    }
    if (auto* load = llvm::dyn_cast<llvm::LoadInst>(&instruction)) {
      if (!load->isSimple() || !sample(load->getType())) return std::nullopt;
    } else if (auto* store = llvm::dyn_cast<llvm::StoreInst>(&instruction)) {
      if (!store->isSimple() || !sample(store->getValueOperand()->getType())) return std::nullopt;
      const auto* place =
          llvm::dyn_cast<llvm::SCEVAddRecExpr>(evolution.getSCEV(store->getPointerOperand()));
      if (!place || place->getLoop() != &loop || !place->isAffine()) return std::nullopt;
      const auto* step = llvm::dyn_cast<llvm::SCEVConstant>(place->getStepRecurrence(evolution));
      if (!step || step->getAPInt().isZero()) return std::nullopt;
      writes = true;
    } else if (instruction.mayReadOrWriteMemory() || instruction.mayHaveSideEffects()) {
      return std::nullopt;
    } else {
      continue;
    }
    accesses.loads_and_stores.push_back(&instruction);
  }
  if (!writes) return std::nullopt;
  return accesses;
}

/// Whether no store among `accesses` may touch what another of them touches, at any pass.
bool stores_stand_apart(const std::vector<Instruction*>& accesses, llvm::AAResults& aliases) {
  auto anywhere_about = [](Instruction* access) {
    return llvm::MemoryLocation::getBeforeOrAfter(llvm::getLoadStorePointerOperand(access),
                                                  access->getAAMetadata());
  };
  for (Instruction* store : accesses) {
    if (!llvm::isa<llvm::StoreInst>(store)) continue;
    for (Instruction* other : accesses) {
      if (other == store) continue;
      if (aliases.alias(anywhere_about(store), anywhere_about(other)) !=
          llvm::AliasResult::NoAlias) {
        return false;
      }
    }
  }
  return true;
}

/// The tail of `loop`, where its passes may run again as `OverlapTails` says.
std::optional<Tail> tail_of(llvm::Loop& loop, std::uint64_t vector_bits,
                            llvm::ScalarEvolution& evolution, llvm::AAResults& aliases) {
  if (!loop.isInnermost() || loop.getNumBlocks() != 1) return std::nullopt;
  Tail tail{
      .body = loop.getHeader(), .preheader = loop.getLoopPreheader(), .exit = loop.getExitBlock()};
  if (!tail.preheader || !tail.exit || tail.exit->getSinglePredecessor() != tail.body) {
    return std::nullopt;
  }
  std::optional<Accesses> accesses = accesses_of(*tail.body, loop, evolution);
  if (!accesses || accesses->bits == 0) return std::nullopt;
  tail.lanes = vector_bits / accesses->bits;
  std::uint64_t count = evolution.getSmallConstantTripCount(&loop);
  if (tail.lanes < 2 || count <= tail.lanes || count % tail.lanes == 0) return std::nullopt;
  tail.left = count % tail.lanes;
  // A vector of floats run again costs a pass of its arithmetic, as one pass left over does; and
  // past a few vectors' worth of passes, those left over are too small a share of the loop to
  // trade against the vectoriser's own choice for the whole count.
  if (accesses->floats && (tail.left < 2 || count > floats_within * tail.lanes)) {
    return std::nullopt;
  }

  auto* branch = llvm::dyn_cast<llvm::BranchInst>(tail.body->getTerminator());
  if (!branch || !branch->isConditional()) return std::nullopt;
  tail.test = llvm::dyn_cast<llvm::ICmpInst>(branch->getCondition());
  if (!tail.test || !tail.test->isEquality() || !tail.test->hasOneUse()) return std::nullopt;
  for (PHINode& phi : tail.body->phis()) {
    std::optional<std::int64_t> step = constant_step(&phi, loop, evolution);
    if (!step) return std::nullopt;
    tail.steps.push_back(*step);
    Value* next = phi.getIncomingValueForBlock(tail.body);
    for (unsigned bound : {0U, 1U}) {
      if (tail.test->getOperand(1 - bound) == next &&
          loop.isLoopInvariant(tail.test->getOperand(bound))) {
        tail.bound = bound;
        tail.test_step = *step;
      }
    }
  }
  if (tail.test_step == 0 || !stores_stand_apart(accesses->loads_and_stores, aliases)) {
    return std::nullopt;
  }
  return tail;
}

/// Stops the loop at its last whole vector and runs the last vector's worth of passes again in a
/// copy of it, whose values serve every use past the loop, since it ends where the loop ended.
void overlap(const Tail& tail) {
  llvm::Function& function = *tail.body->getParent();
  std::vector<llvm::Use*> uses_past;
  for (Instruction& instruction : *tail.body) {
    for (llvm::Use& use : instruction.uses()) {
      if (llvm::cast<Instruction>(use.getUser())->getParent() != tail.body) {
        uses_past.push_back(&use);
      }
    }
  }

  llvm::ValueToValueMapTy copies;
  BasicBlock* again = llvm::CloneBasicBlock(tail.body, copies, "", &function);
  BasicBlock* restart = BasicBlock::Create(function.getContext(), "", &function, tail.exit);
  again->moveAfter(restart);
  copies[tail.body] = again;
  for (Instruction& instruction : *again) {
    llvm::RemapInstruction(&instruction, copies,
                           llvm::RF_IgnoreMissingLocals | llvm::RF_NoModuleLevelChanges);
  }
  for (llvm::Use* use : uses_past) use->set(copies[use->get()]);
  tail.exit->replacePhiUsesWith(tail.body, again);

  // The copy starts the count of a vector's passes before the end, which is `lanes - left`
  // passes before where the shortened loop stops.
  llvm::IRBuilder<> builder(restart);
  auto step = tail.steps.begin();
  for (PHINode& phi : tail.body->phis()) {
    auto* copy = llvm::cast<PHINode>(copies[&phi]);
    Value* back = llvm::ConstantInt::get(
        phi.getType(), *step++ * static_cast<std::int64_t>(tail.lanes - tail.left), true);
    Value* start = builder.CreateSub(phi.getIncomingValueForBlock(tail.body), back);
    int entry = copy->getBasicBlockIndex(tail.preheader);
    copy->setIncomingBlock(entry, restart);
    copy->setIncomingValue(entry, start);
  }
  builder.CreateBr(again);
  tail.body->getTerminator()->replaceSuccessorWith(tail.exit, restart);

  llvm::IRBuilder<> before(tail.preheader->getTerminator());
  Value* bound = tail.test->getOperand(tail.bound);
  Value* short_of = llvm::ConstantInt::get(
      bound->getType(), tail.test_step * static_cast<std::int64_t>(tail.left), true);
  tail.test->setOperand(tail.bound, before.CreateSub(bound, short_of));
}

}  // namespace

llvm::PreservedAnalyses OverlapTails::run(llvm::Function& function,
                                          llvm::FunctionAnalysisManager& analyses) {
  auto& target = analyses.getResult<llvm::TargetIRAnalysis>(function);
  std::uint64_t vector_bits =
      target.getRegisterBitWidth(llvm::TargetTransformInfo::RGK_FixedWidthVector).getFixedValue();
  auto& loops = analyses.getResult<llvm::LoopAnalysis>(function);
  auto& evolution = analyses.getResult<llvm::ScalarEvolutionAnalysis>(function);
  auto& aliases = analyses.getResult<llvm::AAManager>(function);
  std::vector<Tail> tails;
  for (llvm::Loop* loop : loops.getLoopsInPreorder()) {
    if (std::optional<Tail> tail = tail_of(*loop, vector_bits, evolution, aliases)) {
      tails.push_back(*tail);
    }
  }
  for (const Tail& tail : tails) overlap(tail);
  return tails.empty() ? llvm::PreservedAnalyses::all() : llvm::PreservedAnalyses::none();
}

}  // namespace platform::wasm
