// What each thread that takes a share of a module's run holds of its own: a copy of the run's
// words, and scratch planes, so that no two threads write the same bytes of the linear memory
// but in the written fields' buffers, where each writes the sites of its own share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/os/brief_lock.h"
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

/// The scratch planes that every share of a run writes a part of, as those of an answer: the n-th
/// that a share asks for is the n-th that each other share asks for, and the first to ask makes it.
/// Safe from any thread; the shares of a run ask at the same moment, and none of them sleeps for
/// another's turn.
class SharedScratch {
 public:
  /// Room for `count` samples of 1 << `log2_bytes` bytes, or 0 when it cannot be held.
  Address allocate(std::size_t index, std::int64_t count, unsigned log2_bytes);
  /// Before a run.
  void release_all();
  /// Takes the block at `address` out, when it is one of the last run's.
  BlockRef take(Address address);

 private:
  platform::os::BriefLock lock_;
  Scratch scratch_;
  std::vector<Address> made_;
};

}  // namespace sorvel_jit::wasm
