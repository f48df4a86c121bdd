#include "platform/wasm/module/unpack_chains.h"

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace platform::wasm {
namespace {

using llvm::Instruction;
using llvm::Value;
using Lanes = std::vector<Value*>;

unsigned lane_count(const Value* value) {
  return llvm::cast<llvm::FixedVectorType>(value->getType())->getNumElements();
}

bool packed(const Value* value) { return llvm::isa<llvm::FixedVectorType>(value->getType()); }

/// Whether `index` is a constant lane of a packed value of `lanes` lanes.
bool within(const Value* index, unsigned lanes) {
  const auto* constant = llvm::dyn_cast<llvm::ConstantInt>(index);
  return constant != nullptr && constant->getZExtValue() < lanes;
}

/// Whether `instruction`, a packed value or a reader of one, can be computed lane by lane: an
/// operation that works on each lane alike, a cast that keeps the lanes, a move of lanes at
/// constant places, or a plain load or store of a packed value at one place for every pass, as of
/// a state that a pass writes out or a table that it reads, which becomes one of each lane at its
/// own place. A call of a packed value, and a load or store that walks memory, as a loop over
/// sites does in vector lanes, keep the loop as it is.
bool splits(const Instruction& instruction, const llvm::Loop& loop) {
  if (auto* store = llvm::dyn_cast<llvm::StoreInst>(&instruction)) {
    return store->isSimple() && packed(store->getValueOperand()) &&
           loop.isLoopInvariant(store->getPointerOperand());
  }
  if (auto* load = llvm::dyn_cast<llvm::LoadInst>(&instruction)) {
    return load->isSimple() && packed(load) && loop.isLoopInvariant(load->getPointerOperand());
  }
  if (auto* extract = llvm::dyn_cast<llvm::ExtractElementInst>(&instruction)) {
    return within(extract->getIndexOperand(), lane_count(extract->getVectorOperand()));
  }
  if (auto* insert = llvm::dyn_cast<llvm::InsertElementInst>(&instruction)) {
    return within(insert->getOperand(2), lane_count(insert));
  }
  if (auto* cast = llvm::dyn_cast<llvm::CastInst>(&instruction)) {
    return packed(cast) && packed(cast->getOperand(0)) &&
           lane_count(cast) == lane_count(cast->getOperand(0));
  }
  if (!packed(&instruction)) return false;
  return llvm::isa<llvm::BinaryOperator, llvm::UnaryOperator, llvm::CmpInst, llvm::SelectInst,
                   llvm::PHINode, llvm::ShuffleVectorInst>(instruction);
}

/// The values of `loop` that its carried packed values reach within a pass: the chain that the
/// next pass waits for.
llvm::SmallPtrSet<const Value*, 32> chain_of(const llvm::Loop& loop) {
  llvm::SmallPtrSet<const Value*, 32> chain;
  for (const llvm::PHINode& phi : loop.getHeader()->phis()) {
    if (packed(&phi)) chain.insert(&phi);
  }
  for (bool grew = !chain.empty(); grew;) {
    grew = false;
    for (const llvm::BasicBlock* block : loop.blocks()) {
      for (const Instruction& instruction : *block) {
        bool reached = llvm::any_of(instruction.operands(), [&](const llvm::Use& operand) {
          return chain.contains(operand.get());
        });
        if (reached) grew |= chain.insert(&instruction).second;
      }
    }
  }
  return chain;
}

/// The cycles that a pass waits for `instruction` once its operands are ready, roughly as a
/// processor of today takes them: a move of lanes between halves of a register is as slow as a
/// short operation on floats.
unsigned latency(const Instruction& instruction) {
  switch (instruction.getOpcode()) {
    case Instruction::FAdd:
    case Instruction::FSub:
    case Instruction::FMul: return 4;
    case Instruction::FDiv:
    case Instruction::FRem: return 14;
    case Instruction::ShuffleVector:
    case Instruction::InsertElement:
    case Instruction::ExtractElement: return 3;
    default: return 1;
  }
}

/// The cycles of the longest chain of one pass of `loop` from its carried values to their next,
/// in the packed form.
unsigned chain_cycles(const llvm::Loop& loop) {
  llvm::DenseMap<const Value*, unsigned> ready;
  for (const llvm::BasicBlock* block : loop.blocks()) {
    for (const Instruction& instruction : *block) {
      if (llvm::isa<llvm::PHINode>(instruction)) continue;
      unsigned start = 0;
      for (const llvm::Use& operand : instruction.operands()) {
        if (auto found = ready.find(operand.get()); found != ready.end()) {
          start = std::max(start, found->second);
        }
      }
      ready[&instruction] = start + latency(instruction);
    }
  }
  unsigned longest = 0;
  for (const llvm::PHINode& phi : loop.getHeader()->phis()) {
    if (!packed(&phi)) continue;
    for (const llvm::Use& incoming : phi.incoming_values()) {
      if (auto found = ready.find(incoming.get()); found != ready.end()) {
        longest = std::max(longest, found->second);
      }
    }
  }
  return longest;
}

/// The operations of one pass of `loop` once each packed one is one per lane; moves of lanes are
/// then gone.
unsigned lane_operations(const llvm::Loop& loop) {
  unsigned operations = 0;
  for (const llvm::BasicBlock* block : loop.blocks()) {
    for (const Instruction& instruction : *block) {
      if (auto* store = llvm::dyn_cast<llvm::StoreInst>(&instruction)) {
        if (packed(store->getValueOperand())) operations += lane_count(store->getValueOperand());
        continue;
      }
      if (!packed(&instruction) ||
          llvm::isa<llvm::PHINode, llvm::ShuffleVectorInst, llvm::InsertElementInst>(instruction)) {
        continue;
      }
      operations += lane_count(&instruction);
    }
  }
  return operations;
}

/// Whether unpacking `loop` shortens its chain, and can be done: it carries a packed value from
/// pass to pass, moves lanes of that value's chain within a pass, and every packed value in it
/// splits. A value that the chain does not reach, as a place read from memory and broadcast to
/// every lane, may be moved between lanes without holding up the next pass. The operations of
/// every lane must also fit within the packed chain's cycles, two at a time, as a processor issues
/// them: many lanes that each work much are quicker packed, however their chain waits.
bool mixes_lanes(const llvm::Loop& loop) {
  if (loop.getLoopPreheader() == nullptr) return false;
  llvm::SmallPtrSet<const Value*, 32> chain = chain_of(loop);
  bool moves = false;
  for (const llvm::BasicBlock* block : loop.blocks()) {
    for (const Instruction& instruction : *block) {
      bool reads_packed = llvm::any_of(
          instruction.operands(), [](const llvm::Use& operand) { return packed(operand.get()); });
      if (!packed(&instruction) && !reads_packed) continue;
      if (!splits(instruction, loop)) return false;
      moves |= llvm::isa<llvm::ShuffleVectorInst, llvm::InsertElementInst>(instruction) &&
               chain.contains(&instruction);
    }
  }
  return moves && lane_operations(loop) < 2 * chain_cycles(loop);
}

/// Computes each packed value of one loop as its lanes, each a value of its own, and the readers of
/// its lanes from them; the packed values are then gone from the loop. A packed value from outside
/// the loop has its lanes taken in the preheader, and a reader outside the loop of a packed value
/// of the loop has the value put back together where it reads it.
class Unpacker {
 public:
  explicit Unpacker(llvm::Loop& loop)
      : loop_(loop), preheader_end_(loop.getLoopPreheader()->getTerminator()) {}

  void unpack() {
    std::vector<Instruction*> packed_values;
    std::vector<llvm::PHINode*> phis;
    std::vector<llvm::StoreInst*> stores;
    for (llvm::BasicBlock* block : loop_.blocks()) {
      for (Instruction& instruction : *block) {
        if (auto* store = llvm::dyn_cast<llvm::StoreInst>(&instruction);
            store && packed(store->getValueOperand())) {
          stores.push_back(store);
        }
        if (auto* phi = llvm::dyn_cast<llvm::PHINode>(&instruction); phi && packed(phi)) {
          phis.push_back(phi);
          start_phis(*phi);
        }
        if (packed(&instruction) || llvm::isa<llvm::ExtractElementInst>(instruction)) {
          packed_values.push_back(&instruction);
        }
      }
    }
    for (llvm::PHINode* phi : phis) finish_phis(*phi);
    for (llvm::StoreInst* store : stores) store_lanes(*store);
    for (Instruction* value : packed_values) {
      if (auto* extract = llvm::dyn_cast<llvm::ExtractElementInst>(value)) {
        extract->replaceAllUsesWith(lane_of(*extract));
      } else {
        rebuild_outside(*value);
      }
    }
    for (Instruction* value : packed_values) value->dropAllReferences();
    for (Instruction* value : packed_values) value->eraseFromParent();
  }

 private:
  /// A copy, for computing lanes adds to the table.
  Lanes lanes_of(Value* value) {
    if (auto found = lanes_.find(value); found != lanes_.end()) return found->second;
    Lanes lanes;
    auto* instruction = llvm::dyn_cast<Instruction>(value);
    if (auto* constant = llvm::dyn_cast<llvm::Constant>(value)) {
      for (unsigned lane = 0; lane < lane_count(value); ++lane) {
        lanes.push_back(constant->getAggregateElement(lane));
      }
    } else if (instruction == nullptr || !loop_.contains(instruction)) {
      llvm::IRBuilder<> builder(preheader_end_);
      for (unsigned lane = 0; lane < lane_count(value); ++lane) {
        lanes.push_back(builder.CreateExtractElement(value, lane));
      }
    } else {
      lanes = compute(*instruction);
    }
    return lanes_[value] = std::move(lanes);
  }

  Value* lane_of(llvm::ExtractElementInst& extract) {
    auto* index = llvm::cast<llvm::ConstantInt>(extract.getIndexOperand());
    return lanes_of(extract.getVectorOperand())[index->getZExtValue()];
  }

  /// The place in memory of lane `lane` of a packed value at `place`, and its alignment.
  static std::pair<Value*, llvm::Align> lane_place(llvm::IRBuilder<>& builder, Value* place,
                                                   llvm::Type* element, llvm::Align whole,
                                                   unsigned lane) {
    const llvm::DataLayout& layout = builder.GetInsertBlock()->getModule()->getDataLayout();
    std::uint64_t offset = lane * layout.getTypeStoreSize(element).getFixedValue();
    return {builder.CreateConstGEP1_64(builder.getInt8Ty(), place, offset),
            llvm::commonAlignment(whole, offset)};
  }

  /// Stores the lanes of a packed value, each at its place, where the store stored them at once.
  void store_lanes(llvm::StoreInst& store) {
    Lanes lanes = lanes_of(store.getValueOperand());
    llvm::IRBuilder<> builder(&store);
    auto* element =
        llvm::cast<llvm::VectorType>(store.getValueOperand()->getType())->getElementType();
    for (unsigned lane = 0; lane < lanes.size(); ++lane) {
      auto [place, align] =
          lane_place(builder, store.getPointerOperand(), element, store.getAlign(), lane);
      builder.CreateAlignedStore(lanes[lane], place, align)->setAAMetadata(store.getAAMetadata());
    }
    store.eraseFromParent();
  }

  /// The lanes of a packed value of the loop other than a phi, each computed where it is.
  Lanes compute(Instruction& instruction) {
    Lanes lanes;
    if (auto* load = llvm::dyn_cast<llvm::LoadInst>(&instruction)) {
      llvm::IRBuilder<> builder(load);
      auto* element = llvm::cast<llvm::VectorType>(load->getType())->getElementType();
      for (unsigned lane = 0; lane < lane_count(load); ++lane) {
        auto [place, align] =
            lane_place(builder, load->getPointerOperand(), element, load->getAlign(), lane);
        llvm::LoadInst* one = builder.CreateAlignedLoad(element, place, align);
        one->setAAMetadata(load->getAAMetadata());
        lanes.push_back(one);
      }
      return lanes;
    }
    if (auto* insert = llvm::dyn_cast<llvm::InsertElementInst>(&instruction)) {
      lanes = lanes_of(insert->getOperand(0));
      lanes[llvm::cast<llvm::ConstantInt>(insert->getOperand(2))->getZExtValue()] =
          scalar(insert->getOperand(1));
      return lanes;
    }
    if (auto* shuffle = llvm::dyn_cast<llvm::ShuffleVectorInst>(&instruction)) {
      Lanes first = lanes_of(shuffle->getOperand(0));
      Lanes second = lanes_of(shuffle->getOperand(1));
      auto* element = llvm::cast<llvm::VectorType>(shuffle->getType())->getElementType();
      for (int source : shuffle->getShuffleMask()) {
        if (source < 0) {
          lanes.push_back(llvm::PoisonValue::get(element));
        } else if (static_cast<unsigned>(source) < first.size()) {
          lanes.push_back(first[source]);
        } else {
          lanes.push_back(second[source - first.size()]);
        }
      }
      return lanes;
    }
    std::vector<Lanes> operands;
    for (Value* operand : instruction.operands()) {
      operands.push_back(packed(operand) ? lanes_of(operand)
                                         : Lanes(lane_count(&instruction), scalar(operand)));
    }
    llvm::IRBuilder<> builder(&instruction);
    auto* element = llvm::cast<llvm::VectorType>(instruction.getType())->getElementType();
    for (unsigned lane = 0; lane < lane_count(&instruction); ++lane) {
      lanes.push_back(one_lane(builder, instruction, element, operands, lane));
    }
    return lanes;
  }

  /// The operation of `instruction` on lane `lane` of its operands.
  static Value* one_lane(llvm::IRBuilder<>& builder, Instruction& instruction, llvm::Type* element,
                         const std::vector<Lanes>& operands, unsigned lane) {
    Value* result = nullptr;
    if (auto* binary = llvm::dyn_cast<llvm::BinaryOperator>(&instruction)) {
      result = builder.CreateBinOp(binary->getOpcode(), operands[0][lane], operands[1][lane]);
    } else if (auto* unary = llvm::dyn_cast<llvm::UnaryOperator>(&instruction)) {
      result = builder.CreateUnOp(unary->getOpcode(), operands[0][lane]);
    } else if (auto* compare = llvm::dyn_cast<llvm::CmpInst>(&instruction)) {
      result = builder.CreateCmp(compare->getPredicate(), operands[0][lane], operands[1][lane]);
    } else if (llvm::isa<llvm::SelectInst>(instruction)) {
      result = builder.CreateSelect(operands[0][lane], operands[1][lane], operands[2][lane]);
    } else {
      auto* cast = llvm::cast<llvm::CastInst>(&instruction);
      result = builder.CreateCast(cast->getOpcode(), operands[0][lane], element);
    }
    if (auto* made = llvm::dyn_cast<Instruction>(result)) made->copyIRFlags(&instruction);
    return result;
  }

  /// A scalar operand, which may itself be a lane read from a packed value of the loop.
  Value* scalar(Value* value) {
    auto* extract = llvm::dyn_cast<llvm::ExtractElementInst>(value);
    if (extract == nullptr || !loop_.contains(extract)) return value;
    return lane_of(*extract);
  }

  /// A phi of each lane beside `phi`, whose incoming values are given once every lane is known,
  /// for they come round the loop.
  void start_phis(llvm::PHINode& phi) {
    llvm::IRBuilder<> builder(&phi);
    auto* element = llvm::cast<llvm::VectorType>(phi.getType())->getElementType();
    Lanes lanes;
    for (unsigned lane = 0; lane < lane_count(&phi); ++lane) {
      lanes.push_back(builder.CreatePHI(element, phi.getNumIncomingValues()));
    }
    lanes_[&phi] = std::move(lanes);
  }

  void finish_phis(llvm::PHINode& phi) {
    for (unsigned incoming = 0; incoming < phi.getNumIncomingValues(); ++incoming) {
      Lanes from = lanes_of(phi.getIncomingValue(incoming));
      const Lanes& lanes = lanes_[&phi];
      for (unsigned lane = 0; lane < lanes.size(); ++lane) {
        llvm::cast<llvm::PHINode>(lanes[lane])
            ->addIncoming(from[lane], phi.getIncomingBlock(incoming));
      }
    }
  }

  /// Puts `value` back together from its lanes for each of its readers outside the loop, just
  /// before the reader, or for a phi at the end of the block that the value comes from.
  void rebuild_outside(Instruction& value) {
    for (llvm::Use& use : llvm::make_early_inc_range(value.uses())) {
      auto* reader = llvm::cast<Instruction>(use.getUser());
      if (loop_.contains(reader)) continue;
      auto* phi = llvm::dyn_cast<llvm::PHINode>(reader);
      llvm::IRBuilder<> builder(phi ? phi->getIncomingBlock(use)->getTerminator() : reader);
      Value* whole = llvm::PoisonValue::get(value.getType());
      Lanes lanes = lanes_of(&value);
      for (unsigned lane = 0; lane < lanes.size(); ++lane) {
        whole = builder.CreateInsertElement(whole, lanes[lane], lane);
      }
      use.set(whole);
    }
  }

  llvm::Loop& loop_;
  Instruction* preheader_end_;
  llvm::DenseMap<Value*, Lanes> lanes_;
};

}  // namespace

llvm::PreservedAnalyses UnpackChains::run(llvm::Function& function,
                                          llvm::FunctionAnalysisManager& analyses) {
  auto& loops = analyses.getResult<llvm::LoopAnalysis>(function);
  bool changed = false;
  for (llvm::Loop* loop : loops.getLoopsInPreorder()) {
    if (!loop->isInnermost() || !mixes_lanes(*loop)) continue;
    Unpacker(*loop).unpack();
    changed = true;
  }
  if (!changed) return llvm::PreservedAnalyses::all();
  llvm::PreservedAnalyses preserved;
  preserved.preserveSet<llvm::CFGAnalyses>();
  return preserved;
}

}  // namespace platform::wasm
