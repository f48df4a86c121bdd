#include "platform/wasm/module/narrow_compares.h"

#include <llvm/ADT/DenseMap.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/KnownBits.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::wasm {
namespace {

constexpr unsigned byte_bits = 8;
constexpr std::uint64_t greatest_byte = 255;
/// The deepest sum that is followed down, far more than a window of a few sites sums.
constexpr unsigned deepest = 64;

/// The greatest values of the integers of one function, worked out from sums, choices and
/// extensions, where known bits alone stop at a depth of a few instructions, which a sum of eight
/// truths goes past.
class Greatest {
 public:
  explicit Greatest(const llvm::DataLayout& layout) : layout_(layout) {}

  /// At least the greatest value, taken as unsigned, that `value` takes; none past a byte.
  std::optional<std::uint64_t> of(llvm::Value* value, unsigned depth = 0) {
    if (auto found = known_.find(value); found != known_.end()) return found->second;
    std::optional<std::uint64_t> most = depth < deepest ? worked_out(value, depth) : std::nullopt;
    if (most && *most > greatest_byte) most = std::nullopt;
    known_[value] = most;
    return most;
  }

 private:
  std::optional<std::uint64_t> worked_out(llvm::Value* value, unsigned depth) {
    if (auto* constant = llvm::dyn_cast<llvm::ConstantInt>(value)) {
      return constant->getValue().isIntN(byte_bits) ? constant->getZExtValue()
                                                    : std::optional<std::uint64_t>();
    }
    if (auto* extended = llvm::dyn_cast<llvm::ZExtInst>(value)) {
      unsigned bits = extended->getSrcTy()->getScalarSizeInBits();
      if (bits <= byte_bits) return (std::uint64_t{1} << bits) - 1;
      return of(extended->getOperand(0), depth + 1);
    }
    if (auto* choice = llvm::dyn_cast<llvm::SelectInst>(value)) {
      auto then = of(choice->getTrueValue(), depth + 1);
      auto otherwise = then ? of(choice->getFalseValue(), depth + 1) : std::nullopt;
      return otherwise ? std::optional(std::max(*then, *otherwise)) : std::nullopt;
    }
    auto* operation = llvm::dyn_cast<llvm::BinaryOperator>(value);
    if (operation && operation->getOpcode() == llvm::Instruction::Add) {
      auto left = of(operation->getOperand(0), depth + 1);
      auto right = left ? of(operation->getOperand(1), depth + 1) : std::nullopt;
      return right ? std::optional(*left + *right) : std::nullopt;
    }
    if (operation && operation->getOpcode() == llvm::Instruction::And) {
      auto left = of(operation->getOperand(0), depth + 1);
      auto right = of(operation->getOperand(1), depth + 1);
      if (left && right) return std::min(*left, *right);
      if (left || right) return left ? left : right;
    }
    llvm::KnownBits known = llvm::computeKnownBits(value, layout_);
    if (known.countMaxActiveBits() > byte_bits) return std::nullopt;
    return known.getMaxValue().getZExtValue();
  }

  const llvm::DataLayout& layout_;
  llvm::DenseMap<llvm::Value*, std::optional<std::uint64_t>> known_;
};

/// Whether `compare` compares a scalar integer wider than a byte with a constant that fits one.
bool compares_with_a_byte(const llvm::ICmpInst& compare) {
  auto* bound = llvm::dyn_cast<llvm::ConstantInt>(compare.getOperand(1));
  auto* type = llvm::dyn_cast<llvm::IntegerType>(compare.getOperand(0)->getType());
  return bound && type && type->getBitWidth() > byte_bits && bound->getValue().isIntN(byte_bits) &&
         llvm::isa<llvm::Instruction>(compare.getOperand(0));
}

/// The point just after `value`'s definition, where a truncation of it serves each of its uses.
llvm::BasicBlock::iterator after_definition(llvm::Instruction& value) {
  if (llvm::isa<llvm::PHINode>(value)) return value.getParent()->getFirstInsertionPt();
  return std::next(value.getIterator());
}

/// The truth that `value` widens to a float, 0 or 1, where it is one.
llvm::Value* widened_truth(llvm::Value* value) {
  auto* widened = llvm::dyn_cast<llvm::UIToFPInst>(value);
  return widened && widened->getSrcTy()->isIntegerTy(1) ? widened->getOperand(0) : nullptr;
}

/// Compares two truths that `compare` compares as floats, which are never NaN, as truths: the
/// floats are equal where the truths are.
bool compare_as_truths(llvm::FCmpInst& compare) {
  llvm::Value* left = widened_truth(compare.getOperand(0));
  llvm::Value* right = widened_truth(compare.getOperand(1));
  if (!left || !right) return false;
  llvm::CmpInst::Predicate predicate = compare.getPredicate();
  bool differ = predicate == llvm::CmpInst::FCMP_ONE || predicate == llvm::CmpInst::FCMP_UNE;
  bool same = predicate == llvm::CmpInst::FCMP_OEQ || predicate == llvm::CmpInst::FCMP_UEQ;
  if (!differ && !same) return false;
  llvm::IRBuilder<> builder(&compare);
  compare.replaceAllUsesWith(
      builder.CreateICmp(differ ? llvm::CmpInst::ICMP_NE : llvm::CmpInst::ICMP_EQ, left, right));
  compare.eraseFromParent();
  return true;
}

}  // namespace

llvm::PreservedAnalyses NarrowCompares::run(llvm::Function& function,
                                            llvm::FunctionAnalysisManager&) {
  Greatest greatest(function.getParent()->getDataLayout());
  std::vector<llvm::ICmpInst*> narrowed;
  std::vector<llvm::FCmpInst*> of_floats;
  for (llvm::Instruction& instruction : llvm::instructions(function)) {
    auto* compare = llvm::dyn_cast<llvm::ICmpInst>(&instruction);
    if (compare && compares_with_a_byte(*compare) && greatest.of(compare->getOperand(0))) {
      narrowed.push_back(compare);
    }
    if (auto* float_compare = llvm::dyn_cast<llvm::FCmpInst>(&instruction)) {
      of_floats.push_back(float_compare);
    }
  }
  bool truths_compared = false;
  for (llvm::FCmpInst* compare : of_floats) truths_compared |= compare_as_truths(*compare);
  if (narrowed.empty()) {
    return truths_compared ? llvm::PreservedAnalyses::none() : llvm::PreservedAnalyses::all();
  }
  llvm::DenseMap<llvm::Value*, llvm::Value*> bytes;
  llvm::Type* byte = llvm::Type::getInt8Ty(function.getContext());
  for (llvm::ICmpInst* compare : narrowed) {
    auto* value = llvm::cast<llvm::Instruction>(compare->getOperand(0));
    llvm::Value*& lowest = bytes[value];
    if (!lowest) {
      llvm::IRBuilder<> builder(value->getParent(), after_definition(*value));
      lowest = builder.CreateTrunc(value, byte);
    }
    auto* bound = llvm::cast<llvm::ConstantInt>(compare->getOperand(1));
    compare->setOperand(0, lowest);
    compare->setOperand(1, llvm::ConstantInt::get(byte, bound->getValue().trunc(byte_bits)));
    if (compare->isSigned()) compare->setPredicate(compare->getUnsignedPredicate());
  }
  return llvm::PreservedAnalyses::none();
}

}  // namespace platform::wasm
