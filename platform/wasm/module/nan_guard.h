// Runs a tree of least and largest values by its comparisons alone wherever none of its leaves is
// NaN, and by the NaN rules of its choices, on a branch of their own, where one is.
#pragma once

#include <llvm/IR/PassManager.h>

namespace platform::wasm {

/// A module keeps a NaN through the least or the largest of two by a test of a value for NaN and a
/// blend beside each choice: `isnan(a) ? a : (a < b ? a : b)`, or, for a fold, a chain beside the
/// choices that keeps the first NaN met, `isnan(k) ? k : x`, chosen at the end where it is NaN.
/// Every such test is false where no leaf of the tree is NaN, for the choices pick among the
/// leaves. So the choices of a tree that only its root leaves, in one block, become a copy of
/// them with each test for NaN of a value of the tree taken as false, which code generation makes
/// the processor's least and largest; beside it one unordered comparison tests two leaves at once,
/// and where one is NaN the tree runs as it was. The answer is the tree's own to the bit.
class NanGuard : public llvm::PassInfoMixin<NanGuard> {
 public:
  static constexpr llvm::StringLiteral spelling = "nan-guard";

  llvm::PreservedAnalyses run(llvm::Function& function, llvm::FunctionAnalysisManager& analyses);
};

}  // namespace platform::wasm
