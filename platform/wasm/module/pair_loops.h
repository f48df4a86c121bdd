// Runs two passes of a loop at once, where each pass is a loop of its own that touches no memory
// and runs for as long as its data say, such as the escape of a point of the plane.
#pragma once

#include <llvm/IR/PassManager.h>

namespace platform::wasm {

/// Such an inner loop is a chain of arithmetic that each step waits for, so a core that runs it
/// leaves most of its units idle. Two passes of the outer loop, side by side, fill them: the pair's
/// inner loop steps both while both run on, and the one that runs longer then finishes alone. Each
/// pass computes exactly what it computes alone, and their writes keep their order; the second
/// pass may start before the first one writes, since neither its head nor its inner loop reads
/// memory. A last pass without a partner runs in the loop as it was.
class PairLoops : public llvm::PassInfoMixin<PairLoops> {
 public:
  static constexpr llvm::StringLiteral spelling = "pair-loops";

  llvm::PreservedAnalyses run(llvm::Function& function, llvm::FunctionAnalysisManager& analyses);
};

}  // namespace platform::wasm
