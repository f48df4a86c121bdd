// Compares an integer that surely fits a byte, such as a count of a few truths, as a byte, so
// that the sum beneath the comparison is made in bytes too and the vectoriser runs as many
// neighbouring passes side by side as a vector register holds bytes.
#pragma once

#include <llvm/IR/PassManager.h>

namespace platform::wasm {

/// Where every bit of an integer above its lowest eight is known to be zero, and it is compared
/// with a constant below 256, the comparison is made of the integer's lowest byte instead, with
/// a signed predicate taken as unsigned, which on values that are not negative is the same. Each
/// integer is truncated once, beside its definition, for all of its comparisons; aggressive
/// instruction combining then narrows the arithmetic that the truncation ends, where nothing else
/// reads it. Two truths that are compared as floats, as a step compares two Bools, are compared
/// as truths, so that the loop around them works in bytes and not in floats.
class NarrowCompares : public llvm::PassInfoMixin<NarrowCompares> {
 public:
  static constexpr llvm::StringLiteral spelling = "narrow-compares";

  llvm::PreservedAnalyses run(llvm::Function& function, llvm::FunctionAnalysisManager& analyses);
};

}  // namespace platform::wasm
