// Runs the passes that a loop has left over past its whole vectors as one more whole vector,
// which ends where the loop ends and runs again some passes already run.
#pragma once

#include <llvm/IR/PassManager.h>

namespace platform::wasm {

/// Where a vector register holds 32 bytes, a loop over the bytes of a row of 510 sites leaves 30
/// passes past its whole vectors, and the vectoriser, which runs those one by one, then takes
/// vectors of half the width, to leave fewer; a loop over the Ints of such a row leaves 6, which
/// the vectoriser of straight lines then gathers site by site from the rows around them; and a
/// loop over the Reals of a row of 62 sites, a window's sum at each, leaves 6 sums run one by one
/// where a vector does 8 in the time of one. Where a loop of one block runs a known count of
/// passes, more than a vector of its widest samples holds and no multiple of it, and loads and
/// stores samples alone, none of which a store of the loop may overlap, any pass may run twice with
/// the same effect; and a vector's worth of passes costs about what one pass does: so the loop
/// stops at its last whole vector, and a copy of it runs the last vector's worth of passes, the
/// count that a vector holds, to the same end. A loop that works on floats is left alone where one
/// pass alone is left over, which costs as much as the vector would, or where it is long enough
/// that the few left over hardly count. Each pass of the loop steps
/// its counters by constants and writes, at each store, to a place of its own.
class OverlapTails : public llvm::PassInfoMixin<OverlapTails> {
 public:
  static constexpr llvm::StringLiteral spelling = "overlap-tails";

  llvm::PreservedAnalyses run(llvm::Function& function, llvm::FunctionAnalysisManager& analyses);
};

}  // namespace platform::wasm
