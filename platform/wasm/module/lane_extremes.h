// Runs a loop that keeps the largest or least of its samples by a choice at each pass in vector
// lanes, and keeps the loop as it was for the runs whose order would show in the answer.
#pragma once

#include <llvm/IR/PassManager.h>

namespace platform::wasm {

/// A module keeps the largest value so far by choosing it or the sample at each pass, as
/// `m > x ? m : x` chooses, and the first NaN by a choice of its own, `isnan(k) ? k : x`. Neither
/// chain is a reduction that the vectoriser may split into lanes, yet the order of the samples
/// shows in the answer only through a NaN, which each chain takes in its own way, and through two
/// zeros of opposite signs, of which the later wins. So an innermost loop that stores nothing, has
/// no other effect and carries such chains, each read only by its own choice and after the loop,
/// runs as IEEE maximum and minimum, which the vectoriser folds in lanes, while it notes whether a
/// sample was NaN and whether a zero of the sign that those would pass over was seen; a keeper of
/// NaNs takes its sample. Where a NaN was seen or started a chain, or a chain ends at the zero that
/// those prefer after a zero of the other sign, the loop as it was runs again from the same values,
/// and its answers are taken.
/// Either way the answers are the loop's own to the bit.
class LaneExtremes : public llvm::PassInfoMixin<LaneExtremes> {
 public:
  static constexpr llvm::StringLiteral spelling = "lane-extremes";

  llvm::PreservedAnalyses run(llvm::Function& function, llvm::FunctionAnalysisManager& analyses);
};

}  // namespace platform::wasm
