// Lets code generation take an offset that is made outside the innermost loops from values known
// only at run time as one register.
#pragma once

#include <llvm/IR/PassManager.h>

namespace platform::wasm {

/// Strength reduction takes each address of an inner loop apart into all the terms that its start
/// is made of, and its time grows with the ways of combining them. A plane's address, the memory's
/// base plus an offset read at run time, and a row's offset in the plane, the row times a pitch
/// read at run time, bring two terms each into every address of the row. Frozen, each is one
/// term, added once to the address of the row, and the loop that strength reduction makes of the
/// row is the same. Nothing inside an innermost loop is frozen, for strength reduction turns a
/// product or an address there into a sum carried from pass to pass.
class SealOffsets : public llvm::PassInfoMixin<SealOffsets> {
 public:
  static constexpr llvm::StringLiteral spelling = "seal-offsets";

  llvm::PreservedAnalyses run(llvm::Function& function, llvm::FunctionAnalysisManager& analyses);
};

}  // namespace platform::wasm
