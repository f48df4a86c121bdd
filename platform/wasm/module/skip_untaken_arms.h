// Skips the dear arm of a choice that a loop makes afresh at each pass, where no choice of the pass
// takes it.
#pragma once

#include <llvm/IR/PassManager.h>

namespace platform::wasm {

/// A choice per pair, as `if r2 < cutoff then <force> else zero` is, becomes a select of two
/// values, both computed; rows run side by side compute it for each of theirs. Where the arm that
/// a select may take divides, takes a root or calls a function, and few pairs take it, most of the
/// loop goes on values that no select takes. So in each block of a loop, the work that only such
/// arms need moves to a block of its own, entered when any of the selects, by a test that the pass
/// computes afresh, takes its arm: all the rows side by side then skip it together, or compute it
/// as before, with the same bits. The branch is made where the work outweighs the branch mistaken
/// by the target's own costs, so that it costs little where every pass takes the arm, and a test
/// that the loop does not change is left to unswitching.
class SkipUntakenArms : public llvm::PassInfoMixin<SkipUntakenArms> {
 public:
  static constexpr llvm::StringLiteral spelling = "skip-untaken-arms";

  llvm::PreservedAnalyses run(llvm::Function& function, llvm::FunctionAnalysisManager& analyses);
};

}  // namespace platform::wasm
