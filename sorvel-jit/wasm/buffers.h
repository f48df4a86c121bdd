// The buffers that a written field is computed into, rotated so that a step never writes over a
// plane that a value handed out still holds.
#pragma once

#include <cstddef>
#include <deque>
#include <span>
#include <utility>
#include <vector>

#include "sorvel-jit/wasm/blocks.h"

namespace sorvel_jit::wasm {

/// The buffers of one written field, one block for each leaf. A step fills a set that no handed
/// out value still holds.
class Buffers {
 public:
  /// Null when the memory cannot hold them.
  const std::vector<BlockRef>* next(std::size_t leaves, std::size_t bytes);

  /// The set whose blocks lie at `planes`, leaf by leaf, made the current one; null where no
  /// set does.
  const std::vector<BlockRef>* holding(std::span<const Address> planes);

  const std::vector<BlockRef>& current() const { return *current_; }

  /// Puts `block` in the current set in place of its leaf `leaf`, and that one in `block`.
  void exchange(std::size_t leaf, BlockRef& block) { std::swap((*current_)[leaf], block); }

  /// The place of the block at `address` in a set other than the current one; null where none is.
  BlockRef* earlier(Address address);

 private:
  std::deque<std::vector<BlockRef>> sets_;  ///< Stays in place as it grows.
  std::vector<BlockRef>* current_ = nullptr;
};

}  // namespace sorvel_jit::wasm
