// Takes a choice that a loop's chain from pass to pass waits on off that chain, as a branch.
#pragma once

#include <llvm/IR/PassManager.h>

namespace platform::wasm {

/// A loop that carries a value from one pass to the next, as the steps of an ODE carry its state,
/// is only as fast as the chain of operations between the value and its next. Where a choice on
/// that chain is a select whose test reads the value itself, as a ball's height decides whether it
/// bounces, the next pass waits for the comparison and then the select; as a branch, a prediction
/// takes both off the chain, and a test that holds for many passes in a row is seldom mispredicted.
/// So each such select of a scalar becomes a branch to the same two values, and so does every other
/// select by the same test, as a count of the bounces is, which then needs the test no more. A
/// select of a value and its bound, as `min` and `max` are, is one instruction, and puts no test
/// on the chain of its own. A test of a remainder or of the low bits of a whole number, as the
/// parity of a number that the loop halves or triples, changes as often as not, and stays a select.
/// A few bodies stepped side by side in the lanes of vectors choose lane by lane; where the lanes
/// of such a test mostly agree, the branches take every lane's first value, or every lane's
/// second, and only lanes that differ are chosen one by one.
class BranchChoices : public llvm::PassInfoMixin<BranchChoices> {
 public:
  static constexpr llvm::StringLiteral spelling = "branch-choices";

  llvm::PreservedAnalyses run(llvm::Function& function, llvm::FunctionAnalysisManager& analyses);
};

}  // namespace platform::wasm
