// What each thread that takes a share of a module's run holds of its own: a copy of the run's
// words, and scratch planes, so that no two threads write the same bytes of the linear memory
// but in the written fields' buffers, where each writes the sites of its own share.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "sorvel-jit/wasm/blocks.h"

namespace sorvel_jit::wasm {

class Shares {
 public:
  /// Readies `shares` shares, of which the first runs over `words` itself and the others over
  /// copies of it as it stands. False when the memory cannot hold the copies.
  bool ready(std::size_t shares, const Block& words);

  /// The words of a share, and its scratch planes; share 0 has the kernel's own.
  const Block& words(std::size_t share) const { return *copies_[share - 1]; }
  Scratch& scratch(std::size_t share) { return scratch_[share - 1]; }

 private:
  std::vector<BlockRef> copies_;
  std::deque<Scratch> scratch_;  ///< Stays in place as it grows.
};

}  // namespace sorvel_jit::wasm
