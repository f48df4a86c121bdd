// Keeps the NaN rule of a tree of least and largest values once for each of its leaves, where the
// module keeps it once at each choice, when the leaves are fewer than the choices.
#pragma once

#include <llvm/IR/PassManager.h>

namespace platform::wasm {

/// A module takes the least or the largest of `a` and `b` as `a` where it is NaN, and otherwise by
/// an ordered comparison of the two, which gives `b` where `b` alone is NaN. A tree of such
/// choices, each inner one read by its parent alone, so gives its leftmost NaN leaf, and where no
/// leaf is NaN what the same choices by their comparisons alone give. Those plain choices already
/// give the leaf that the second values lead to from the root where it is NaN; so the tree becomes
/// its plain choices and, after them, a choice of each other leaf where it is NaN, the leftmost
/// last. A median of three by `min` and `max`, four choices over three values, then tests two
/// values where it tested four.
class NanLeaves : public llvm::PassInfoMixin<NanLeaves> {
 public:
  static constexpr llvm::StringLiteral spelling = "nan-leaves";

  llvm::PreservedAnalyses run(llvm::Function& function, llvm::FunctionAnalysisManager& analyses);
};

}  // namespace platform::wasm
