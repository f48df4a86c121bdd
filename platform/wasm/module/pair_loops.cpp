#include "platform/wasm/module/pair_loops.h"

#include "platform/wasm/module/purity.h"

#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/Transforms/Utils/ValueMapper.h>

#include <optional>
#include <vector>

namespace platform::wasm {
namespace {

using llvm::BasicBlock;
using llvm::BranchInst;
using llvm::Instruction;
using llvm::PHINode;
using llvm::Value;
using llvm::ValueToValueMapTy;

/// An outer loop of three blocks: `head` prepares a pass, `inner` is the inner loop, of one block,
/// and `tail`, where the inner loop leaves to, writes what the pass found and steps the outer loop.
struct Nest {
  BasicBlock* preheader;
  BasicBlock* head;
  BasicBlock* inner;
  BasicBlock* tail;
  BasicBlock* exit;
};

bool in_nest(const Nest& nest, const BasicBlock* block) {
  return block == nest.head || block == nest.inner || block == nest.tail;
}

/// Whether a conditional branch goes to `either` and `or_else`, in some order.
bool branches_between(const Instruction* terminator, const BasicBlock* either,
                      const BasicBlock* or_else) {
  const auto* branch = llvm::dyn_cast<BranchInst>(terminator);
  if (!branch || !branch->isConditional()) return false;
  const BasicBlock* first = branch->getSuccessor(0);
  const BasicBlock* second = branch->getSuccessor(1);
  return (first == either && second == or_else) || (first == or_else && second == either);
}

/// Whether `value` can be computed at the head of a pass, before its inner loop runs: the test of
/// the outer loop's latch and the next values of its counters must be, to start the second pass.
bool known_before_pass(const Nest& nest, const Value* value) {
  const auto* instruction = llvm::dyn_cast<Instruction>(value);
  if (!instruction || !in_nest(nest, instruction->getParent())) return true;
  if (instruction->getParent() == nest.head) return true;
  if (instruction->getParent() == nest.inner || llvm::isa<PHINode>(instruction)) return false;
  if (!touches_nothing(*instruction)) return false;
  return llvm::all_of(instruction->operands(),
                      [&](const Value* operand) { return known_before_pass(nest, operand); });
}

/// Whether the only uses of the nest's values outside it are the exit's phis, from the tail.
bool used_only_within(const Nest& nest) {
  for (BasicBlock* block : {nest.head, nest.inner, nest.tail}) {
    for (Instruction& instruction : *block) {
      for (const llvm::Use& use : instruction.uses()) {
        const auto* user = llvm::cast<Instruction>(use.getUser());
        if (in_nest(nest, user->getParent())) continue;
        const auto* phi = llvm::dyn_cast<PHINode>(user);
        if (!phi || phi->getParent() != nest.exit || phi->getIncomingBlock(use) != nest.tail) {
          return false;
        }
      }
    }
  }
  return true;
}

/// The nest that `outer` is, when its passes can be paired. The head and the inner loop touch no
/// memory, so the second pass may run them before the first one writes, and the outer loop's step
/// and test depend on its counters alone, so the head knows whether a second pass follows.
std::optional<Nest> pairable(llvm::Loop& outer) {
  if (outer.getSubLoops().size() != 1 || outer.getNumBlocks() != 3) return std::nullopt;
  llvm::Loop& inner = *outer.getSubLoops().front();
  if (inner.getNumBlocks() != 1) return std::nullopt;
  Nest nest{outer.getLoopPreheader(), outer.getHeader(), inner.getHeader(), outer.getLoopLatch(),
            outer.getExitBlock()};
  if (!nest.preheader || !nest.tail || !nest.exit) return std::nullopt;
  if (nest.head->getSingleSuccessor() != nest.inner) return std::nullopt;
  if (nest.tail->getSinglePredecessor() != nest.inner) return std::nullopt;
  if (!branches_between(nest.inner->getTerminator(), nest.inner, nest.tail)) return std::nullopt;
  if (!branches_between(nest.tail->getTerminator(), nest.head, nest.exit)) return std::nullopt;
  for (Instruction& instruction : *nest.head) {
    if (!instruction.isTerminator() && !touches_nothing(instruction)) return std::nullopt;
  }
  // A loop that calls is bound by the work of its calls more than by the wait for its chain, and
  // each call clobbers every vector register, so that the states of both lanes are spilled around
  // it: paired, such a loop took as long as before, in more instructions.
  for (Instruction& instruction : *nest.inner) {
    if (!instruction.isTerminator() && !touches_nothing(instruction)) return std::nullopt;
    if (calls_out(instruction)) return std::nullopt;
  }
  const auto* latch = llvm::cast<BranchInst>(nest.tail->getTerminator());
  if (!known_before_pass(nest, latch->getCondition())) return std::nullopt;
  for (PHINode& phi : nest.head->phis()) {
    if (!known_before_pass(nest, phi.getIncomingValueForBlock(nest.tail))) return std::nullopt;
  }
  if (!used_only_within(nest)) return std::nullopt;
  return nest;
}

Value* mapped(const ValueToValueMapTy& map, Value* value) {
  auto found = map.find(value);
  return found == map.end() ? value : static_cast<Value*>(found->second);
}

/// Builds the paired loop in front of the nest, which is left to run a last pass alone.
class Pairing {
 public:
  explicit Pairing(const Nest& nest)
      : nest_(nest),
        context_(nest.head->getContext()),
        function_(*nest.head->getParent()),
        pair_head_(new_block()),
        alone_(new_block()),
        second_head_(new_block()),
        both_(new_block()),
        one_left_(new_block()),
        rest_(new_block()),
        tails_(new_block()) {}

  void run() {
    start_pair();
    llvm::IRBuilder<>(alone_).CreateBr(nest_.head);
    for (PHINode& phi : nest_.head->phis()) {
      int from_preheader = phi.getBasicBlockIndex(nest_.preheader);
      phi.setIncomingBlock(from_preheader, alone_);
      phi.setIncomingValue(from_preheader, first_[&phi]);
    }
    copy_body(nest_.head, second_, second_head_);
    llvm::IRBuilder<>(second_head_).CreateBr(both_);
    run_both();
    finish_pair();
    nest_.preheader->getTerminator()->replaceSuccessorWith(nest_.head, pair_head_);
  }

 private:
  BasicBlock* new_block() { return BasicBlock::Create(context_, "", &function_, nest_.head); }

  /// Copies the block's instructions but its phis and its terminator to the end of `into`.
  static void copy_body(BasicBlock* block, ValueToValueMapTy& values, BasicBlock* into) {
    for (Instruction& instruction : *block) {
      if (llvm::isa<PHINode>(instruction) || instruction.isTerminator()) continue;
      if (values.count(&instruction)) continue;
      Instruction* copy = instruction.clone();
      copy->insertInto(into, into->end());
      llvm::RemapInstruction(copy, values,
                             llvm::RF_IgnoreMissingLocals | llvm::RF_NoModuleLevelChanges);
      values[&instruction] = copy;
    }
  }

  /// The copy in the pair's head of a value of the tail that `known_before_pass` admits.
  Value* before_pass(Value* value, llvm::IRBuilder<>& builder) {
    auto* instruction = llvm::dyn_cast<Instruction>(value);
    if (!instruction || instruction->getParent() != nest_.tail) return mapped(first_, value);
    if (Value* known = mapped(first_, value); known != value) return known;
    Instruction* copy = instruction->clone();
    for (llvm::Use& operand : copy->operands()) operand.set(before_pass(operand.get(), builder));
    builder.Insert(copy);
    first_[instruction] = copy;
    return copy;
  }

  /// The pair's head: the first pass's counters and head, and whether a second pass follows.
  void start_pair() {
    llvm::IRBuilder<> builder(pair_head_);
    for (PHINode& phi : nest_.head->phis()) {
      PHINode* paired = builder.CreatePHI(phi.getType(), 2);
      paired->addIncoming(phi.getIncomingValueForBlock(nest_.preheader), nest_.preheader);
      first_[&phi] = paired;
    }
    copy_body(nest_.head, first_, pair_head_);
    for (PHINode& phi : nest_.head->phis()) {
      second_[&phi] = before_pass(phi.getIncomingValueForBlock(nest_.tail), builder);
    }
    const auto* latch = llvm::cast<BranchInst>(nest_.tail->getTerminator());
    Value* test = before_pass(latch->getCondition(), builder);
    bool leaves_when_true = latch->getSuccessor(0) == nest_.exit;
    builder.CreateCondBr(test, leaves_when_true ? alone_ : second_head_,
                         leaves_when_true ? second_head_ : alone_);
  }

  /// Whether a copy of the inner loop leaves it after the pass whose values `values` holds.
  Value* leaves(const ValueToValueMapTy& values, llvm::IRBuilder<>& builder) const {
    const auto* step = llvm::cast<BranchInst>(nest_.inner->getTerminator());
    Value* test = mapped(values, step->getCondition());
    return step->getSuccessor(0) == nest_.tail ? test : builder.CreateNot(test);
  }

  /// Gives each copy of the inner loop's phis, made in `loop`, its value after a pass of `loop`.
  void close_phis(ValueToValueMapTy& values, BasicBlock* loop) const {
    for (PHINode& phi : nest_.inner->phis()) {
      llvm::cast<PHINode>(values[&phi])
          ->addIncoming(mapped(values, phi.getIncomingValueForBlock(nest_.inner)), loop);
    }
  }

  /// The inner loop of both passes in one, while both run on, and then of the one that does
  /// alone. The lanes' values that the tail reads are then those of the pass that left.
  void run_both() {
    llvm::IRBuilder<> builder(both_);
    ValueToValueMapTy* lanes[2] = {&first_, &second_};
    for (ValueToValueMapTy* lane : lanes) {
      for (PHINode& phi : nest_.inner->phis()) {
        PHINode* copy = builder.CreatePHI(phi.getType(), 2);
        copy->addIncoming(mapped(*lane, phi.getIncomingValueForBlock(nest_.head)), second_head_);
        (*lane)[&phi] = copy;
      }
    }
    for (ValueToValueMapTy* lane : lanes) copy_body(nest_.inner, *lane, both_);
    Value* left[2] = {leaves(first_, builder), leaves(second_, builder)};
    for (ValueToValueMapTy* lane : lanes) close_phis(*lane, both_);
    builder.CreateCondBr(builder.CreateOr(left[0], left[1]), one_left_, both_);

    llvm::IRBuilder<> one_left(one_left_);
    llvm::IRBuilder<> rest(rest_);
    ValueToValueMapTy resting;
    auto of_lane_left = [&](Value* value) {
      return one_left.CreateSelect(left[0], mapped(second_, value), mapped(first_, value));
    };
    for (Instruction& instruction : *nest_.head) {
      bool read_inside = llvm::any_of(instruction.users(), [&](const llvm::User* user) {
        return llvm::cast<Instruction>(user)->getParent() == nest_.inner;
      });
      if (read_inside) resting[&instruction] = of_lane_left(&instruction);
    }
    for (PHINode& phi : nest_.inner->phis()) {
      PHINode* copy = rest.CreatePHI(phi.getType(), 2);
      copy->addIncoming(of_lane_left(phi.getIncomingValueForBlock(nest_.inner)), one_left_);
      resting[&phi] = copy;
    }
    one_left.CreateCondBr(one_left.CreateAnd(left[0], left[1]), tails_, rest_);
    copy_body(nest_.inner, resting, rest_);
    Value* rest_leaves = leaves(resting, rest);
    close_phis(resting, rest_);
    rest.CreateCondBr(rest_leaves, tails_, rest_);

    llvm::IRBuilder<> tails(tails_);
    PHINode* rested = tails.CreatePHI(tails.getInt1Ty(), 2);
    rested->addIncoming(tails.getFalse(), one_left_);
    rested->addIncoming(tails.getTrue(), rest_);
    std::vector<std::pair<Instruction*, PHINode*>> outs;
    for (Instruction& instruction : *nest_.inner) {
      bool used_after = llvm::any_of(instruction.users(), [&](const llvm::User* user) {
        return llvm::cast<Instruction>(user)->getParent() != nest_.inner;
      });
      if (!used_after) continue;
      PHINode* found = tails.CreatePHI(instruction.getType(), 2);
      found->addIncoming(llvm::PoisonValue::get(instruction.getType()), one_left_);
      found->addIncoming(mapped(resting, &instruction), rest_);
      outs.emplace_back(&instruction, found);
    }
    for (std::size_t lane = 0; lane < 2; ++lane) {
      Value* ran_on = tails.CreateAnd(rested, tails.CreateNot(left[lane]));
      for (auto [out, found] : outs) {
        (*lanes[lane])[out] = tails.CreateSelect(ran_on, found, mapped(*lanes[lane], out));
      }
    }
  }

  /// Both tails in order, and the test of the second one's latch.
  void finish_pair() {
    for (ValueToValueMapTy* lane : {&first_, &second_}) {
      for (PHINode& phi : nest_.tail->phis()) {
        (*lane)[&phi] = mapped(*lane, phi.getIncomingValueForBlock(nest_.inner));
      }
      copy_body(nest_.tail, *lane, tails_);
    }
    const auto* latch = llvm::cast<BranchInst>(nest_.tail->getTerminator());
    llvm::IRBuilder<> builder(tails_);
    bool leaves_when_true = latch->getSuccessor(0) == nest_.exit;
    Value* test = mapped(second_, latch->getCondition());
    builder.CreateCondBr(test, leaves_when_true ? nest_.exit : pair_head_,
                         leaves_when_true ? pair_head_ : nest_.exit);
    for (PHINode& phi : nest_.head->phis()) {
      llvm::cast<PHINode>(first_[&phi])
          ->addIncoming(mapped(second_, phi.getIncomingValueForBlock(nest_.tail)), tails_);
    }
    for (PHINode& phi : nest_.exit->phis()) {
      phi.addIncoming(mapped(second_, phi.getIncomingValueForBlock(nest_.tail)), tails_);
    }
  }

  Nest nest_;
  llvm::LLVMContext& context_;
  llvm::Function& function_;
  BasicBlock* pair_head_;
  BasicBlock* alone_;
  BasicBlock* second_head_;
  BasicBlock* both_;
  BasicBlock* one_left_;
  BasicBlock* rest_;
  BasicBlock* tails_;
  ValueToValueMapTy first_;   ///< The first pass's copies of the nest's values.
  ValueToValueMapTy second_;  ///< The second pass's.
};

}  // namespace

llvm::PreservedAnalyses PairLoops::run(llvm::Function& function,
                                       llvm::FunctionAnalysisManager& analyses) {
  std::vector<Nest> nests;
  for (llvm::Loop* loop : analyses.getResult<llvm::LoopAnalysis>(function).getLoopsInPreorder()) {
    if (std::optional<Nest> nest = pairable(*loop)) nests.push_back(*nest);
  }
  for (const Nest& nest : nests) Pairing(nest).run();
  return nests.empty() ? llvm::PreservedAnalyses::all() : llvm::PreservedAnalyses::none();
}

}  // namespace platform::wasm
