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
#include <bit>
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
    if (operation && (operation->getOpcode() == llvm::Instruction::Or ||
                      operation->getOpcode() == llvm::Instruction::Xor)) {
      // The optimiser turns a count compared with 0 into the `or` of its last term with the sum
      // of the others, so the count's own bound is not enough.
      auto left = of(operation->getOperand(0), depth + 1);
      auto right = left ? of(operation->getOperand(1), depth + 1) : std::nullopt;
      if (right) return (std::uint64_t{1} << std::bit_width(std::max(*left, *right))) - 1;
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

/// Whether `compare` compares two integers wider than a byte that each fit one, as `some and not
/// every_one` of two folds of truths becomes a comparison of their `and` with their `or`.
bool compares_two_bytes(const llvm::ICmpInst& compare, Greatest& greatest) {
  auto* type = llvm::dyn_cast<llvm::IntegerType>(compare.getOperand(0)->getType());
  auto* left = llvm::dyn_cast<llvm::Instruction>(compare.getOperand(0));
  auto* right = llvm::dyn_cast<llvm::Instruction>(compare.getOperand(1));
  return type && type->getBitWidth() > byte_bits && left && right && greatest.of(left) &&
         greatest.of(right);
}

/// A test of a count less a constant against a bound, as the optimiser writes `k > 0 and k < 9`:
/// `k + (-1) u< 8`.
struct ShiftedTest {
  llvm::Instruction* count;
  llvm::ConstantInt* less;
};

/// The count and the constant of `compare` where it tests a count less a constant, one that fits
/// a byte, against a bound below 256 by equality or an unsigned order, so that the test holds the
/// same in bytes: where the count is below the constant, the difference wraps to at least
/// 256 less the constant in bytes as in wider integers, past the bound either way.
std::optional<ShiftedTest> shifted_test(const llvm::ICmpInst& compare, Greatest& greatest) {
  if (compare.isSigned() || !compares_with_a_byte(compare)) return std::nullopt;
  auto* difference = llvm::dyn_cast<llvm::BinaryOperator>(compare.getOperand(0));
  if (!difference || difference->getOpcode() != llvm::Instruction::Add) return std::nullopt;
  auto* count = llvm::dyn_cast<llvm::Instruction>(difference->getOperand(0));
  auto* less = llvm::dyn_cast<llvm::ConstantInt>(difference->getOperand(1));
  if (!count || !less || !greatest.of(count)) return std::nullopt;
  std::int64_t constant = less->getSExtValue();
  std::uint64_t bound = llvm::cast<llvm::ConstantInt>(compare.getOperand(1))->getZExtValue();
  std::int64_t wrapped = std::int64_t{greatest_byte} + 1 + constant;
  if (constant >= 0 || wrapped <= 0 || bound >= static_cast<std::uint64_t>(wrapped)) {
    return std::nullopt;
  }
  return ShiftedTest{count, less};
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

/// The lowest byte of each integer that a comparison reads in bytes, made once for all of them.
/// The lowest byte of a sum, a product, a difference or a bitwise operation is that operation of
/// its operands' lowest bytes, and of a choice the choice of theirs, so the arithmetic beneath is
/// made again in bytes: the optimiser narrows a graph only where nothing outside it reads a node,
/// and two folds of the same truths, or a count that two tests read, share theirs.
class LowestBytes {
 public:
  explicit LowestBytes(llvm::LLVMContext& context) : byte_(llvm::Type::getInt8Ty(context)) {}

  llvm::Value* of(llvm::Value& value, unsigned depth = 0) {
    if (auto* constant = llvm::dyn_cast<llvm::ConstantInt>(&value)) {
      return llvm::ConstantInt::get(byte_, constant->getValue().trunc(byte_bits));
    }
    auto* instruction = llvm::dyn_cast<llvm::Instruction>(&value);
    if (!instruction) return nullptr;
    if (llvm::Value* known = bytes_.lookup(instruction)) return known;
    // Not through a reference into the table: making the operands' bytes adds to it.
    llvm::Value* lowest = made(*instruction, depth);
    bytes_[instruction] = lowest;
    return lowest;
  }

 private:
  llvm::Value* made(llvm::Instruction& value, unsigned depth) {
    llvm::IRBuilder<> builder(value.getParent(), after_definition(value));
    auto* extended = llvm::dyn_cast<llvm::ZExtInst>(&value);
    if (extended && extended->getSrcTy()->getScalarSizeInBits() <= byte_bits) {
      return builder.CreateZExt(extended->getOperand(0), byte_);
    }
    if (depth < deepest) {
      if (auto* operation = llvm::dyn_cast<llvm::BinaryOperator>(&value);
          operation && distributes(operation->getOpcode())) {
        llvm::Value* left = of(*operation->getOperand(0), depth + 1);
        llvm::Value* right = left ? of(*operation->getOperand(1), depth + 1) : nullptr;
        if (right) return builder.CreateBinOp(operation->getOpcode(), left, right);
      }
      if (auto* choice = llvm::dyn_cast<llvm::SelectInst>(&value)) {
        llvm::Value* then = of(*choice->getTrueValue(), depth + 1);
        llvm::Value* otherwise = then ? of(*choice->getFalseValue(), depth + 1) : nullptr;
        if (otherwise) return builder.CreateSelect(choice->getCondition(), then, otherwise);
      }
    }
    return builder.CreateTrunc(&value, byte_);
  }

  /// Whether an operation's lowest byte is that of its operands' lowest bytes.
  static bool distributes(llvm::Instruction::BinaryOps operation) {
    using llvm::Instruction;
    return operation == Instruction::Add || operation == Instruction::Sub ||
           operation == Instruction::Mul || operation == Instruction::And ||
           operation == Instruction::Or || operation == Instruction::Xor;
  }

  llvm::Type* byte_;
  llvm::DenseMap<llvm::Instruction*, llvm::Value*> bytes_;
};

}  // namespace

llvm::PreservedAnalyses NarrowCompares::run(llvm::Function& function,
                                            llvm::FunctionAnalysisManager&) {
  Greatest greatest(function.getParent()->getDataLayout());
  std::vector<llvm::ICmpInst*> narrowed;
  std::vector<std::pair<llvm::ICmpInst*, ShiftedTest>> shifted;
  std::vector<llvm::FCmpInst*> of_floats;
  for (llvm::Instruction& instruction : llvm::instructions(function)) {
    auto* compare = llvm::dyn_cast<llvm::ICmpInst>(&instruction);
    if (compare && ((compares_with_a_byte(*compare) && greatest.of(compare->getOperand(0))) ||
                    compares_two_bytes(*compare, greatest))) {
      narrowed.push_back(compare);
    } else if (std::optional<ShiftedTest> test =
                   compare ? shifted_test(*compare, greatest) : std::nullopt) {
      shifted.emplace_back(compare, *test);
    }
    if (auto* float_compare = llvm::dyn_cast<llvm::FCmpInst>(&instruction)) {
      of_floats.push_back(float_compare);
    }
  }
  bool truths_compared = false;
  for (llvm::FCmpInst* compare : of_floats) truths_compared |= compare_as_truths(*compare);
  if (narrowed.empty() && shifted.empty()) {
    return truths_compared ? llvm::PreservedAnalyses::none() : llvm::PreservedAnalyses::all();
  }
  LowestBytes bytes(function.getContext());
  auto lowest_byte = [&](llvm::Value& value) { return bytes.of(value); };
  auto narrow_bound = [&](llvm::ICmpInst& compare) {
    compare.setOperand(1, lowest_byte(*compare.getOperand(1)));
  };
  for (llvm::ICmpInst* compare : narrowed) {
    compare->setOperand(0, lowest_byte(*compare->getOperand(0)));
    narrow_bound(*compare);
    if (compare->isSigned()) compare->setPredicate(compare->getUnsignedPredicate());
  }
  for (auto& [compare, test] : shifted) {
    llvm::IRBuilder<> builder(compare);
    compare->setOperand(0, builder.CreateAdd(lowest_byte(*test.count), lowest_byte(*test.less)));
    narrow_bound(*compare);
  }
  return llvm::PreservedAnalyses::none();
}

}  // namespace platform::wasm
