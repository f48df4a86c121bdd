// Makes a call that only one half of a branch's test needs only when the other half does not
// decide the branch already.
#pragma once

#include <llvm/IR/PassManager.h>

namespace platform::wasm {

/// A test such as `abs(z) <= 2.0 and k < limit` is computed whole, both halves, since neither can
/// fail; so a loop that ends at its count calls `hypot` at its last pass for nothing. Where a
/// branch tests `a or b`, or `a and b`, and only `b` calls a function, which touches nothing and
/// whose answer nothing else reads, the branch tests `a` first, and `b` is computed only when `a`
/// leaves the branch open.
class SplitTests : public llvm::PassInfoMixin<SplitTests> {
 public:
  static constexpr llvm::StringLiteral spelling = "split-tests";

  llvm::PreservedAnalyses run(llvm::Function& function, llvm::FunctionAnalysisManager& analyses);
};

}  // namespace platform::wasm
