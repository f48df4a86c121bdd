// Decides a comparison of a modulus with a constant bound on the sum of the squares where that
// sum decides it, and calls `hypot` only near the bound.
#pragma once

#include <llvm/IR/PassManager.h>

namespace platform::wasm {

/// A test such as `abs(z) <= 2.0` reads only the truth of the comparison, never the modulus.
/// x·x + y·y is within a few units of its last place of the modulus's square, and the C library's
/// `hypot` is within a few of the modulus; so where the sum lies below or above the bound's square
/// by a margin far wider than both, the comparison has the answer that the call would give it.
/// The call is made only within the margin, or where the sum is NaN. This holds for a bound that
/// is a positive, finite constant with a normal, finite square, and such a bound alone is taken.
class ModulusTests : public llvm::PassInfoMixin<ModulusTests> {
 public:
  static constexpr llvm::StringLiteral spelling = "modulus-tests";

  llvm::PreservedAnalyses run(llvm::Function& function, llvm::FunctionAnalysisManager& analyses);
};

}  // namespace platform::wasm
