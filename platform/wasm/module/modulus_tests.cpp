#include "platform/wasm/module/modulus_tests.h"

#include <llvm/ADT/APFloat.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::wasm {
namespace {

using llvm::APFloat;
using llvm::BasicBlock;
using llvm::CallInst;
using llvm::FCmpInst;
using llvm::Value;

/// Whether `call` calls the C library's `hypot` at the width of its result. An import is called
/// by its address, which is that of the library's function wherever the host binds it straight.
bool calls_hypot(const CallInst& call) {
  auto* address = llvm::dyn_cast<llvm::ConstantExpr>(call.getCalledOperand());
  if (!address || address->getOpcode() != llvm::Instruction::IntToPtr) return false;
  auto* integer = llvm::dyn_cast<llvm::ConstantInt>(address->getOperand(0));
  if (!integer || call.arg_size() != 2) return false;
  llvm::Type* type = call.getType();
  if (call.getArgOperand(0)->getType() != type || call.getArgOperand(1)->getType() != type) {
    return false;
  }
  std::uint64_t callee = integer->getZExtValue();
  if (type->isDoubleTy()) {
    return callee ==
           reinterpret_cast<std::uintptr_t>(static_cast<double (*)(double, double)>(::hypot));
  }
  return type->isFloatTy() && callee == reinterpret_cast<std::uintptr_t>(&::hypotf);
}

/// The sums of the squares below and above which a modulus is surely below or above a bound.
struct DecidingSquares {
  APFloat below;
  APFloat above;
};

/// The margin is relative, of half the width's digits: the sum's rounding and the library's
/// error, a few units of the last place each, stay far inside it, and yet the call is left only
/// the sums within 2⁻²⁶ of the bound's square at f64, or 2⁻¹² at f32. A square that is not normal
/// would have lost digits. The bounds themselves are rounded by far less than the margin.
std::optional<DecidingSquares> deciding_squares(const APFloat& bound) {
  if (!bound.isFiniteNonZero() || bound.isNegative()) return std::nullopt;
  const llvm::fltSemantics& semantics = bound.getSemantics();
  APFloat one(semantics, 1);
  int digits = static_cast<int>(APFloat::semanticsPrecision(semantics));
  APFloat margin = llvm::scalbn(one, -(digits / 2), APFloat::rmNearestTiesToEven);
  APFloat square = bound * bound;
  DecidingSquares squares{square * (one - margin), square * (one + margin)};
  for (const APFloat& each : {square, squares.below, squares.above}) {
    if (!each.isFiniteNonZero() || each.isDenormal()) return std::nullopt;
  }
  return squares;
}

/// A call of `hypot` whose one use, in the call's block, compares it with a constant bound.
struct ModulusTest {
  CallInst* call;
  FCmpInst* compare;
  APFloat bound;
};

/// The pass runs after instcombine, which puts the constant of a comparison second whichever
/// side of it the bound was written on.
std::optional<ModulusTest> modulus_test(CallInst& call) {
  if (!calls_hypot(call) || !call.hasOneUse()) return std::nullopt;
  auto* compare = llvm::dyn_cast<FCmpInst>(call.user_back());
  if (!compare || compare->getParent() != call.getParent()) return std::nullopt;
  auto* bound = llvm::dyn_cast<llvm::ConstantFP>(compare->getOperand(1));
  if (!bound || compare->getOperand(0) != &call) return std::nullopt;
  return ModulusTest{&call, compare, bound->getValueAPF()};
}

/// Tests the sum of the squares before the call, and goes past the call and its comparison with
/// the comparison's answer where the sum decides it. Where it does, no argument is NaN, so neither
/// is the modulus, and any modulus on the same side of the bound gives the same answer.
void decide_on_squares(const ModulusTest& test, const DecidingSquares& squares) {
  CallInst& call = *test.call;
  FCmpInst& compare = *test.compare;
  llvm::LLVMContext& context = call.getContext();
  llvm::Type* real = call.getType();
  const llvm::fltSemantics& semantics = test.bound.getSemantics();
  FCmpInst::Predicate predicate = compare.getPredicate();
  bool answer_below = FCmpInst::compare(APFloat::getZero(semantics), test.bound, predicate);
  bool answer_above = FCmpInst::compare(APFloat::getInf(semantics), test.bound, predicate);

  compare.moveAfter(&call);
  BasicBlock* head = call.getParent();
  BasicBlock* join = head->splitBasicBlock(compare.getNextNode());
  BasicBlock* near = head->splitBasicBlock(&call);
  BasicBlock* not_below = BasicBlock::Create(context, "", head->getParent(), near);

  llvm::Instruction* to_near = head->getTerminator();
  llvm::IRBuilder<> before(to_near);
  Value* x = call.getArgOperand(0);
  Value* y = call.getArgOperand(1);
  Value* sum = before.CreateFAdd(before.CreateFMul(x, x), before.CreateFMul(y, y));
  before.CreateCondBr(before.CreateFCmpOLT(sum, llvm::ConstantFP::get(real, squares.below)), join,
                      not_below);
  to_near->eraseFromParent();
  llvm::IRBuilder<> after(not_below);
  after.CreateCondBr(after.CreateFCmpOGT(sum, llvm::ConstantFP::get(real, squares.above)), join,
                     near);

  llvm::PHINode* answer = llvm::PHINode::Create(compare.getType(), 3, "", join->begin());
  compare.replaceAllUsesWith(answer);
  answer->addIncoming(llvm::ConstantInt::getBool(context, answer_below), head);
  answer->addIncoming(llvm::ConstantInt::getBool(context, answer_above), not_below);
  answer->addIncoming(&compare, near);
}

}  // namespace

llvm::PreservedAnalyses ModulusTests::run(llvm::Function& function,
                                          llvm::FunctionAnalysisManager& /*analyses*/) {
  std::vector<ModulusTest> tests;
  for (BasicBlock& block : function) {
    for (llvm::Instruction& instruction : block) {
      auto* call = llvm::dyn_cast<CallInst>(&instruction);
      if (!call) continue;
      if (std::optional<ModulusTest> test = modulus_test(*call)) tests.push_back(*test);
    }
  }
  bool changed = false;
  for (const ModulusTest& test : tests) {
    std::optional<DecidingSquares> squares = deciding_squares(test.bound);
    if (!squares) continue;
    decide_on_squares(test, *squares);
    changed = true;
  }
  return changed ? llvm::PreservedAnalyses::none() : llvm::PreservedAnalyses::all();
}

}  // namespace platform::wasm
