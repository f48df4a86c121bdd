// Reads a place that a block has already read, and not written since, from the register that
// holds it.
#pragma once

#include <llvm/IR/PassManager.h>

namespace platform::wasm {

/// A site's own sample is read at the site's offset in the field, which the loop steps from row to
/// row, and the same sample as a term of its window at the row's start plus its column: two
/// addresses that the combiner and the numbering of values take for two places, but that the
/// evolution of the loop's counters shows to be one. The later load of the two, where nothing in
/// the block between them may write memory, is the earlier one; a window's sum less its own
/// site's sample then adds and takes away one value, which reassociation cancels.
class SameLoads : public llvm::PassInfoMixin<SameLoads> {
 public:
  static constexpr llvm::StringLiteral spelling = "same-loads";

  llvm::PreservedAnalyses run(llvm::Function& function, llvm::FunctionAnalysisManager& analyses);
};

}  // namespace platform::wasm
