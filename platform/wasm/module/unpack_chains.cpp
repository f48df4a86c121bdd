#include "platform/wasm/module/unpack_chains.h"

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallBitVector.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/Analysis/TargetTransformInfo.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Module.h>

#include <algorithm>
#include <cstdint>
#include <optional>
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

/// The operation that joins the lanes of a packed value where `instruction` reduces one to a
/// scalar, as a loop tests that no lane of its state changed; or none. Only reductions whose
/// answer is the same in any order are taken, so a chain of the operation from the first lane to
/// the last gives the same bits.
std::optional<llvm::Instruction::BinaryOps> lane_fold(const Instruction& instruction) {
  const auto* call = llvm::dyn_cast<llvm::IntrinsicInst>(&instruction);
  if (call == nullptr) return std::nullopt;
  switch (call->getIntrinsicID()) {
    case llvm::Intrinsic::vector_reduce_and: return Instruction::And;
    case llvm::Intrinsic::vector_reduce_or: return Instruction::Or;
    case llvm::Intrinsic::vector_reduce_xor: return Instruction::Xor;
    case llvm::Intrinsic::vector_reduce_add: return Instruction::Add;
    case llvm::Intrinsic::vector_reduce_mul: return Instruction::Mul;
    default: return std::nullopt;
  }
}

/// Whether `instruction`, a packed value or a reader of one, can be computed lane by lane: an
/// operation that works on each lane alike, a cast that keeps the lanes, a move of lanes at
/// constant places, a reduction of the lanes to one scalar that any order gives alike, or a plain
/// load or store of a packed value at one place for every pass, as of a state that a pass writes
/// out or a table that it reads, which becomes one of each lane at its own place. A call of a
/// packed value, and a load or store that walks memory, as a loop over sites does in vector lanes,
/// keep the loop as it is.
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
  if (lane_fold(instruction)) return true;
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

using ReadLanes = llvm::DenseMap<const Value*, llvm::SmallBitVector>;

/// Marks lanes `lanes` of `value` as read, and queues `value` where that adds to what it had.
void mark_read(ReadLanes& read, std::vector<const Instruction*>& queue, const Value* value,
               const llvm::SmallBitVector& lanes) {
  auto* instruction = llvm::dyn_cast<Instruction>(value);
  if (instruction == nullptr || !packed(instruction) || lanes.none()) return;
  llvm::SmallBitVector& had = read.try_emplace(value, lane_count(value)).first->second;
  llvm::SmallBitVector grown = had;
  grown |= lanes;
  if (grown == had) return;
  had = std::move(grown);
  queue.push_back(instruction);
}

/// The lanes of each packed value of `loop` that something reads once the loop works lane by lane:
/// a store, a reduction or a reader outside the loop reads every lane, an extraction its own, a
/// move of lanes the lanes that it moves, and any other operation on lanes the same lanes of its
/// operands. A lane that nothing reads is gone once the loop is unpacked, as is each arm of a pair
/// of operations that the vectoriser makes on every lane and blends, taking each lane from one.
ReadLanes read_lanes(const llvm::Loop& loop) {
  ReadLanes read;
  std::vector<const Instruction*> queue;
  auto all = [](const Value* value) { return llvm::SmallBitVector(lane_count(value), true); };
  for (const llvm::BasicBlock* block : loop.blocks()) {
    for (const Instruction& instruction : *block) {
      if (auto* store = llvm::dyn_cast<llvm::StoreInst>(&instruction)) {
        if (packed(store->getValueOperand())) {
          mark_read(read, queue, store->getValueOperand(), all(store->getValueOperand()));
        }
      } else if (lane_fold(instruction)) {
        mark_read(read, queue, instruction.getOperand(0), all(instruction.getOperand(0)));
      } else if (auto* extract = llvm::dyn_cast<llvm::ExtractElementInst>(&instruction)) {
        const Value* whole = extract->getVectorOperand();
        llvm::SmallBitVector lane(lane_count(whole));
        lane.set(llvm::cast<llvm::ConstantInt>(extract->getIndexOperand())->getZExtValue());
        mark_read(read, queue, whole, lane);
      } else if (packed(&instruction) &&
                 llvm::any_of(instruction.users(), [&](const llvm::User* user) {
                   return !loop.contains(llvm::cast<Instruction>(user));
                 })) {
        mark_read(read, queue, &instruction, all(&instruction));
      }
    }
  }
  while (!queue.empty()) {
    const Instruction* instruction = queue.back();
    queue.pop_back();
    const llvm::SmallBitVector lanes = read.find(instruction)->second;
    if (auto* shuffle = llvm::dyn_cast<llvm::ShuffleVectorInst>(instruction)) {
      unsigned first = lane_count(shuffle->getOperand(0));
      llvm::SmallBitVector from_first(first), from_second(lane_count(shuffle->getOperand(1)));
      for (int lane : lanes.set_bits()) {
        int source = shuffle->getMaskValue(lane);
        if (source < 0) continue;
        if (static_cast<unsigned>(source) < first) {
          from_first.set(source);
        } else {
          from_second.set(source - first);
        }
      }
      mark_read(read, queue, shuffle->getOperand(0), from_first);
      mark_read(read, queue, shuffle->getOperand(1), from_second);
    } else if (auto* insert = llvm::dyn_cast<llvm::InsertElementInst>(instruction)) {
      llvm::SmallBitVector kept = lanes;
      kept.reset(llvm::cast<llvm::ConstantInt>(insert->getOperand(2))->getZExtValue());
      mark_read(read, queue, insert->getOperand(0), kept);
    } else {
      for (const Value* operand : instruction->operands()) {
        if (packed(operand) && lane_count(operand) == lanes.size()) {
          mark_read(read, queue, operand, lanes);
        }
      }
    }
  }
  return read;
}

/// The operations of one pass of `loop` once each packed one is one per lane, one for each lane
/// that is read, apart for floats and for integers, which a processor works on with units of
/// their own. Moves of lanes are then gone, and a cast that keeps each lane's bits was never an
/// operation.
struct LaneOperations {
  unsigned on_floats = 0;
  unsigned on_integers = 0;

  unsigned most() const { return std::max(on_floats, on_integers); }
};

/// Whether the lanes that `instruction` works on, or stores, are floats.
bool on_floats(const Instruction& instruction) {
  const Value* value = &instruction;
  if (auto* store = llvm::dyn_cast<llvm::StoreInst>(&instruction)) {
    value = store->getValueOperand();
  } else if (llvm::isa<llvm::CmpInst>(instruction) || lane_fold(instruction)) {
    value = instruction.getOperand(0);
  }
  return value->getType()->getScalarType()->isFloatingPointTy();
}

LaneOperations lane_operations(const llvm::Loop& loop) {
  ReadLanes read = read_lanes(loop);
  LaneOperations operations;
  for (const llvm::BasicBlock* block : loop.blocks()) {
    for (const Instruction& instruction : *block) {
      unsigned lanes = 0;
      if (auto* store = llvm::dyn_cast<llvm::StoreInst>(&instruction)) {
        if (packed(store->getValueOperand())) lanes = lane_count(store->getValueOperand());
      } else if (lane_fold(instruction)) {
        lanes = lane_count(instruction.getOperand(0)) - 1;
      } else if (packed(&instruction) &&
                 !llvm::isa<llvm::PHINode, llvm::ShuffleVectorInst, llvm::InsertElementInst,
                            llvm::BitCastInst>(instruction)) {
        if (auto found = read.find(&instruction); found != read.end()) {
          lanes = found->second.count();
        }
      }
      (on_floats(instruction) ? operations.on_floats : operations.on_integers) += lanes;
    }
  }
  return operations;
}

/// The floats that `loop` carries from one pass to the next once it works lane by lane.
unsigned carried_floats(const llvm::Loop& loop) {
  unsigned floats = 0;
  for (const llvm::PHINode& phi : loop.getHeader()->phis()) {
    if (!phi.getType()->getScalarType()->isFloatingPointTy()) continue;
    floats += packed(&phi) ? lane_count(&phi) : 1;
  }
  return floats;
}

/// Whether unpacking `loop` shortens its chain, and can be done: it carries a packed value from
/// pass to pass, moves lanes of that value's chain within a pass, and every packed value in it
/// splits. A value that the chain does not reach, as a place read from memory and broadcast to
/// every lane, may be moved between lanes without holding up the next pass. The operations of
/// every lane must also fit within the packed chain's cycles, two at a time, as a processor issues
/// them: many lanes that each work much are quicker packed, however their chain waits. Those on
/// integers, as tests of a state's bits, go to other units than those on floats, and fit apart.
/// And the floats carried lane by lane stay in registers through the pass, beside what it works
/// out and the rates that it reads: where they take more than half of the `float_registers`, the
/// pass spills lanes to memory and back, where the packed form holds several in each register.
bool mixes_lanes(const llvm::Loop& loop, unsigned float_registers) {
  if (loop.getLoopPreheader() == nullptr || 2 * carried_floats(loop) > float_registers) {
    return false;
  }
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
  return moves && lane_operations(loop).most() < 2 * chain_cycles(loop);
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
    std::vector<Instruction*> folds;
    for (llvm::BasicBlock* block : loop_.blocks()) {
      for (Instruction& instruction : *block) {
        if (lane_fold(instruction)) folds.push_back(&instruction);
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
    for (Instruction* fold : folds) fold_lanes(*fold);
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

  /// Joins the lanes of a packed value one after another where a reduction joined them at once.
  void fold_lanes(Instruction& fold) {
    Lanes lanes = lanes_of(fold.getOperand(0));
    llvm::IRBuilder<> builder(&fold);
    Value* joined = lanes.front();
    for (unsigned lane = 1; lane < lanes.size(); ++lane) {
      joined = builder.CreateBinOp(*lane_fold(fold), joined, lanes[lane]);
    }
    fold.replaceAllUsesWith(joined);
    fold.eraseFromParent();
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
  // A float lives in a vector register on the processors that the module is compiled for.
  const auto& costs = analyses.getResult<llvm::TargetIRAnalysis>(function);
  unsigned float_registers = costs.getNumberOfRegisters(
      costs.getRegisterClassForType(true, llvm::Type::getDoubleTy(function.getContext())));
  bool changed = false;
  for (llvm::Loop* loop : loops.getLoopsInPreorder()) {
    if (!loop->isInnermost() || !mixes_lanes(*loop, float_registers)) continue;
    Unpacker(*loop).unpack();
    changed = true;
  }
  if (!changed) return llvm::PreservedAnalyses::all();
  llvm::PreservedAnalyses preserved;
  preserved.preserveSet<llvm::CFGAnalyses>();
  return preserved;
}

}  // namespace platform::wasm
