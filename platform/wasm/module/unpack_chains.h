// Takes apart the packed values of a loop whose lanes mix from one pass to the next, such as the
// state of an ODE that a step reads component by component.
#pragma once

#include <llvm/IR/PassManager.h>

namespace platform::wasm {

/// The SLP vectoriser packs the components of a state that a loop carries in registers into one
/// vector register wherever that saves instructions. Where the lanes stay apart, the packed form
/// is the shorter chain; but where a pass reads one lane to compute another, each such read is an
/// extraction, an insertion or a shuffle on the chain that the next pass waits for, which the
/// scalar form does not have, and such a loop is only as fast as its chain. So a loop that carries
/// a packed value, moves lanes between its passes and keeps its packed values out of memory has
/// each packed operation turned back into one per lane, and a reduction of its lanes, as of the
/// tests that a state is unchanged, into a chain over them. Each lane is computed as it was, so
/// the answer is the same to the bit.
class UnpackChains : public llvm::PassInfoMixin<UnpackChains> {
 public:
  static constexpr llvm::StringLiteral spelling = "unpack-chains";

  llvm::PreservedAnalyses run(llvm::Function& function, llvm::FunctionAnalysisManager& analyses);
};

}  // namespace platform::wasm
