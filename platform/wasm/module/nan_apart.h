// Lets code generation make the least or the largest of two floats that keeps a NaN of the first
// as the one instruction that compares and chooses, and the test for that NaN beside it.
#pragma once

#include <llvm/IR/PassManager.h>
#include <llvm/IR/Value.h>

namespace platform::wasm {

/// Whether `test` holds exactly where `value` is NaN: `value` unordered with itself or with a
/// constant that is not NaN.
bool tests_for_nan(const llvm::Value* test, const llvm::Value* value);

/// A module takes the least of `a` and `b` as `a` where it is NaN, and otherwise `a < b ? a : b`;
/// the combiner makes of the two one choice on either test, `a` is NaN or `a < b`, which code
/// generation makes as two comparisons, their union and a blend. Taken apart again, a choice of
/// `a` where it is NaN over a choice by `a < b` alone, the inner one is the processor's own least
/// of two, and the outer a test and a blend. So is any choice between two values by the union of a
/// test that the first is NaN and a comparison of the two.
class NanApart : public llvm::PassInfoMixin<NanApart> {
 public:
  static constexpr llvm::StringLiteral spelling = "nan-apart";

  llvm::PreservedAnalyses run(llvm::Function& function, llvm::FunctionAnalysisManager& analyses);
};

}  // namespace platform::wasm
