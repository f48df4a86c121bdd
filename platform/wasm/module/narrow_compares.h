// Compares an integer that surely fits a byte, such as a count of a few truths, as a byte, so
// that the sum beneath the comparison is made in bytes too and the vectoriser runs as many
// neighbouring passes side by side as a vector register holds bytes.
#pragma once

#include <llvm/IR/PassManager.h>

namespace platform::wasm {

/// Where every bit of an integer above its lowest eight is known to be zero, and it is compared
/// with a constant below 256 or with another such integer, the comparison is made of the
/// integers' lowest bytes instead, with a signed predicate taken as unsigned, which on values
/// that are not negative is the same; so is a test of such an integer less a constant against a
/// bound, as `k > 0 and k < 9` becomes, where the difference wraps past the bound in bytes as it
/// does in wider integers. Each integer's lowest byte is made once, beside its definition, for all
/// of its comparisons, and of sums, differences, products, bitwise operations and choices it is
/// made of their operands' lowest bytes, so that the arithmetic beneath is made in bytes even
/// where the wide values have other readers. Two truths that are compared as floats, as a step
/// compares two Bools, are compared as truths, so that the loop around them works in bytes and not
/// in floats.
class NarrowCompares : public llvm::PassInfoMixin<NarrowCompares> {
 public:
  static constexpr llvm::StringLiteral spelling = "narrow-compares";

  llvm::PreservedAnalyses run(llvm::Function& function, llvm::FunctionAnalysisManager& analyses);
};

}  // namespace platform::wasm
